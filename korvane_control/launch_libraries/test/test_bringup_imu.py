"""The static transform from base_link to imu_link."""

import copy

import pytest

import bringup_tools
import launch_actions
from bringup_tools import build_imu_tf

pytestmark = pytest.mark.usefixtures('recorded_launch_actions')

DISABLED_LINE = '[bringup_tools] IMU disabled \u2014 skipping imu_tf'
BUILT_IN = ['0.0924043', '-0.061896', '0.1511', '0.0', '0.0', '0.0', '1.0']


@pytest.mark.parametrize('section, translation_and_rotation', [
    ({}, BUILT_IN),
    ({'imu': {}}, BUILT_IN),
    ({'imu': {'z': 0.2}}, BUILT_IN[:2] + ['0.2'] + BUILT_IN[3:]),
    ({'imu': {'x': 1, 'y': '0.05', 'qw': 0}}, ['1.0', '0.05'] + BUILT_IN[2:6] + ['0.0']),
    ({'imu': {'qx': 0, 'qy': 0, 'qz': 1, 'qw': 1}}, BUILT_IN[:3] + ['0.0', '0.0', '1.0', '1.0']),
    ({'imu': {'enabled': 'false', 'x': True}}, ['1.0'] + BUILT_IN[1:]),
    ({'imu': {'frame_id': 'imu', 'topic': 'imu', 'name': 'attitude'}}, BUILT_IN),
    ({'imu': {'z': 1e-05}}, BUILT_IN[:2] + ['1e-05'] + BUILT_IN[3:]),
])
def test_the_transform_lays_the_section_over_the_built_in_mounting(
        capsys, section, translation_and_rotation):
    before = copy.deepcopy(bringup_tools._DEFAULT_IMU)
    action, enabled = build_imu_tf(section)
    assert enabled is True
    assert launch_actions.node(action) == {
        'kind': 'Node', 'package': 'tf2_ros', 'executable': 'static_transform_publisher',
        'name': 'tf_imu', 'arguments': translation_and_rotation + ['base_link', 'imu_link']}
    assert capsys.readouterr().out == ''
    assert bringup_tools._DEFAULT_IMU == before


@pytest.mark.parametrize('enabled', [False, 0, None, '', 0.0, []])
def test_a_disabled_imu_writes_one_line(capsys, enabled):
    # The translation is not looked at once the IMU is disabled.
    assert build_imu_tf({'imu': {'enabled': enabled, 'x': 'not a number'}}) == (None, False)
    assert capsys.readouterr().out.splitlines() == [DISABLED_LINE]


@pytest.mark.parametrize('imu', [None, [], ['x', 1], 'imu', 3, [('x', 1.0)]])
def test_an_imu_entry_that_is_no_map_fails(capsys, imu):
    with pytest.raises(TypeError, match='not a map'):
        build_imu_tf({'imu': imu})
    assert capsys.readouterr().out == ''


@pytest.mark.parametrize('imu', [{'x': None}, {'qw': [1.0]}, {'z': 'high'}, {'y': {}}])
def test_a_value_that_is_no_number_fails(imu):
    with pytest.raises((TypeError, ValueError)):
        build_imu_tf({'imu': imu})
