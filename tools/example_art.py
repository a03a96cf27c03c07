"""Drawing kit for the example package's artwork: an 80-column text canvas of
(character, attribute) cells in code page 437, a half-block pixel layer on top of
it, and writers for the raw screen form (.BIN) and for ANSI art (.ANS) with an
optional SAUCE record."""

import struct

# Text colours, as the PC numbers them.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARK_GREY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE = range(8, 16)

FULL, UPPER_HALF, LOWER_HALF = 219, 223, 220


def attr(fg, bg=BLACK):
    """Attribute byte; backgrounds stay below 8 so that nothing blinks."""
    assert 0 <= fg < 16 and 0 <= bg < 8, (fg, bg)
    return bg << 4 | fg


def cp437(text):
    """Code page 437 codes of a text written with the glyphs it shows."""
    return list(text.encode("cp437"))


class Canvas:
    def __init__(self, width=80, height=25, fill=(32, 0x07)):
        self.width, self.height = width, height
        self.cells = [[list(fill) for _ in range(width)] for _ in range(height)]

    # Cells are addressed 1-based as (column, row), like the installer's screen.
    def put(self, column, row, text, a):
        codes = cp437(text) if isinstance(text, str) else list(text)
        for i, code in enumerate(codes):
            x = column + i
            if 1 <= x <= self.width and 1 <= row <= self.height:
                self.cells[row - 1][x - 1] = [code, a]

    def fill(self, column, row, width, height, char, a):
        for y in range(row, row + height):
            self.put(column, y, char * width, a)

    def get(self, column, row):
        return tuple(self.cells[row - 1][column - 1])

    def paint_pixels(self, pixels):
        """Lays a pixel layer (rows of colour numbers, twice the canvas's height,
        None for transparent) over the canvas with half blocks."""
        for row in range(self.height):
            for x in range(self.width):
                top, bottom = pixels[2 * row][x], pixels[2 * row + 1][x]
                if top is None and bottom is None:
                    continue
                code, a = self.cells[row][x]
                under = a >> 4
                if top is None:
                    top = under
                if bottom is None:
                    bottom = under
                self.cells[row][x] = list(half_block(top, bottom))

    def to_bin(self):
        out = bytearray()
        for line in self.cells:
            for code, a in line:
                out += bytes((code, a))
        return bytes(out)

    def to_ansi(self, rows=None, trim=True):
        """ANSI art: SGR colour changes, CR LF line ends; trailing blanks on black dropped."""
        ansi = [0, 4, 2, 6, 1, 5, 3, 7]
        out = bytearray(b"\x1b[0m")
        current = 0x07
        for y in range(rows or self.height):
            line = self.cells[y]
            end = len(line)
            if trim:
                while end > 0 and line[end - 1][0] in (0, 32, 255) and line[end - 1][1] >> 4 == 0:
                    end -= 1
            for code, a in line[:end]:
                if code in (0, 32, 255) and (a >> 4) == (current >> 4):
                    a = (current & 0x0F) | (a & 0xF0)  # a blank shows no foreground
                if a != current:
                    fg, bg = a & 0x0F, a >> 4
                    old_fg, old_bg = current & 0x0F, current >> 4
                    if old_fg >= 8 and fg < 8:
                        # only a reset takes the bold (bright) foreground away
                        params = ["0"]
                        if fg != 7:
                            params.append(str(30 + ansi[fg]))
                        if bg != 0:
                            params.append(str(40 + ansi[bg]))
                    else:
                        params = []
                        if fg >= 8 and old_fg < 8:
                            params.append("1")
                        if fg & 7 != old_fg & 7:
                            params.append(str(30 + ansi[fg & 7]))
                        if bg != old_bg:
                            params.append(str(40 + ansi[bg]))
                    out += ("\x1b[" + ";".join(params) + "m").encode()
                    current = a
                out.append(code if code not in (0, 255) else 32)
            if current >> 4:
                out += b"\x1b[0m"
                current = 0x07
            out += b"\r\n"
        out += b"\x1b[0m"
        return bytes(out)


def half_block(top, bottom):
    """A cell showing two stacked pixels. A background cannot be bright, so a
    bright pixel becomes the foreground; two different bright pixels cannot
    share a cell, and the lower one is then shown dimmed."""
    if top == bottom:
        return (FULL, attr(top)) if top >= 8 else (32, attr(WHITE, top))
    if top >= 8 and bottom >= 8:
        bottom -= 8
    if top < 8 and bottom >= 8:
        return (LOWER_HALF, attr(bottom, top))
    if top >= 8:
        return (UPPER_HALF, attr(top, bottom))
    return (UPPER_HALF, attr(top, bottom))


def sauce(title, author, group, date, data_size, file_type, width, height, comments=(), flags=0,
          font="IBM VGA"):
    """The SAUCE record that follows ANSI art: end-of-file mark, comment block, record."""

    def field(text, n):
        raw = text.encode("cp437")
        assert len(raw) <= n, text
        return raw.ljust(n, b" ")

    out = bytearray(b"\x1a")
    if comments:
        out += b"COMNT"
        for line in comments:
            out += field(line, 64)
    out += b"SAUCE00"
    out += field(title, 35) + field(author, 20) + field(group, 20) + field(date, 8)
    out += struct.pack("<IBBHHHHBB", data_size, 1, file_type, width, height, 0, 0, len(comments), flags)
    out += font.encode().ljust(22, b"\0")
    assert len(out) == 1 + (5 + 64 * len(comments) if comments else 0) + 128
    return bytes(out)
