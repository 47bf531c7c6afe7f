"""Fixtures shared by the launch library tests."""

import pytest

import launch_actions


@pytest.fixture
def recorded_launch_actions(monkeypatch):
    """The modules build recording node actions and launch file sources for the test."""
    launch_actions.record_actions(monkeypatch)
