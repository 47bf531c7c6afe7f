#!/usr/bin/env python3
"""Draws the bundled sample site: a small office floor as an occupancy map.

Writes sample_site.pgm (binary PGM: 254 free, 0 wall, 205 not mapped), sample_site.yaml
(map description in the map_server layout) and sample_site.points.yaml (waypoints in image
pixels) next to this script. Standard library only; the output is the same on every run.

    python3 make_sample_site.py
"""

import os
import random

RESOLUTION = 0.05  # metres per pixel
WIDTH_M, HEIGHT_M = 16.0, 10.0
FREE, WALL, UNKNOWN = 254, 0, 205


def px(metres):
    return int(round(metres / RESOLUTION))


WIDTH, HEIGHT = px(WIDTH_M), px(HEIGHT_M)
image = [[UNKNOWN] * WIDTH for _ in range(HEIGHT)]


def fill(x0, y0, x1, y1, value):
    """Fills the rectangle of map metres [x0, x1) x [y0, y1), y measured from the top edge."""
    for row in range(max(0, px(y0)), min(HEIGHT, px(y1))):
        for col in range(max(0, px(x0)), min(WIDTH, px(x1))):
            image[row][col] = value


WALL_T = 0.15  # wall thickness
DOOR = 0.9     # door width

# The building: everything inside the outer wall is mapped.
fill(0.5, 0.5, 15.5, 9.5, WALL)
fill(0.5 + WALL_T, 0.5 + WALL_T, 15.5 - WALL_T, 9.5 - WALL_T, FREE)

# The corridor runs east-west between y 4.0 and 5.6; rooms lie north and south of it.
fill(0.5, 4.0 - WALL_T, 15.5, 4.0, WALL)
fill(0.5, 5.6, 15.5, 5.6 + WALL_T, WALL)
# North rooms: office A, office B, meeting room.
for x in (5.5, 10.5):
    fill(x, 0.5, x + WALL_T, 4.0, WALL)
# South rooms: lab, kitchen, store.
for x in (8.0, 12.0):
    fill(x, 5.6, x + WALL_T, 9.5, WALL)

# Doors from each room onto the corridor.
for x in (2.5, 7.8, 12.6):
    fill(x, 4.0 - WALL_T, x + DOOR, 4.0, FREE)
for x in (3.5, 9.5, 13.2):
    fill(x, 5.6, x + DOOR, 5.6 + WALL_T, FREE)
# A door between the two offices and the entrance at the corridor's west end.
fill(5.5, 1.4, 5.5 + WALL_T, 1.4 + DOOR, FREE)
fill(0.5, 4.3, 0.5 + WALL_T, 5.3, FREE)
fill(0.0, 4.3, 0.5, 5.3, FREE)  # the mapped porch outside the entrance

# Furniture the lidar saw: desks, the meeting table, lab benches, the kitchen counter.
fill(1.0, 1.0, 2.4, 1.7, WALL)
fill(3.6, 1.0, 5.0, 1.7, WALL)
fill(6.3, 2.6, 8.0, 3.3, WALL)
fill(11.8, 1.6, 14.2, 2.6, WALL)
fill(1.2, 7.0, 6.8, 7.5, WALL)
fill(1.2, 8.6, 6.8, 9.0, WALL)
fill(8.2, 9.0, 11.8, 9.35, WALL)
fill(12.3, 8.0, 15.2, 9.35, WALL)  # shelves in the store

# Glass and clutter the scans could not settle: a few grey patches, and sensor speckle.
fill(14.9, 4.0, 15.35, 5.6, UNKNOWN)
rng = random.Random(15)
for _ in range(40):
    row, col = rng.randrange(HEIGHT), rng.randrange(WIDTH)
    if image[row][col] == FREE:
        image[row][col] = rng.choice((WALL, UNKNOWN))

WAYPOINTS = [
    ("entrance", 0.25, 4.8),
    ("corridor_west", 2.0, 4.8),
    ("corridor_east", 14.0, 4.8),
    ("office_a", 3.0, 2.6),
    ("office_b", 8.0, 1.5),
    ("meeting_room", 13.0, 3.2),
    ("lab", 4.0, 8.0),
    ("kitchen", 10.0, 7.2),
    ("store", 13.8, 7.0),
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "sample_site.pgm"), "wb") as pgm:
    pgm.write(b"P5\n# korvane sample site\n%d %d\n255\n" % (WIDTH, HEIGHT))
    pgm.write(bytes(value for line in image for value in line))

with open(os.path.join(here, "sample_site.yaml"), "w") as yaml_file:
    yaml_file.write(
        "image: sample_site.pgm\n"
        "mode: trinary\n"
        f"resolution: {RESOLUTION}\n"
        "origin: [-0.5, -0.5, 0.0]\n"
        "negate: 0\n"
        "occupied_thresh: 0.65\n"
        "free_thresh: 0.196\n")

with open(os.path.join(here, "sample_site.points.yaml"), "w") as points:
    points.write("# Waypoints of the sample site, in image pixels (x column, y row from the top).\n")
    points.write("waypoints:\n")
    for name, x, y in WAYPOINTS:
        points.write(f"  - name: {name}\n    x: {px(x)}\n    y: {px(y)}\n")
