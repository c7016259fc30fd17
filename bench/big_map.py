"""The 10^6-tile map that the whole-process benchmarks convert, open and save."""

SIDE = 1000


def write_big_map(path, side=SIDE):
    """A room of walls round floors, with a cell of another name (a tile without an image)
    here and there and an empty name now and then: what a drawn level looks like."""
    rows = []
    for y in range(side):
        for x in range(side):
            if x in (0, side - 1) or y in (0, side - 1):
                rows.append(b"TILE WALL")
            elif (x * 7 + y * 13) % 97 == 0:
                rows.append(b"TILE LAVA")
            elif (x + y) % 211 == 0:
                rows.append(b"TILE ")
            else:
                rows.append(b"TILE FLOOR")
    with open(path, "wb") as f:
        f.write(b"MAPNAME big\nMAPVERS 1\nMAPAUTH bench\nMAPSIZE %dx%d\nMAPSCAL 1x1\nMAP\n"
                % (side, side) + b"\n".join(rows) + b"\nENDMAP\n")
