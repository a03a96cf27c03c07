// The example package's descriptor. Its table, banner and numbers are fixed; the
// picture holds the layout the installer draws into.
#include "installer/package/descriptor.h"

namespace {

// Each file's offset is the sum of the file sizes before it: 1392 + 11780 gives 13172 for the
// third. DOCS takes no archive bytes, so VAH-INFO.EXE continues at 15966 + 26916 = 42882. Order
// matters, because extraction changes into DOCS and the files listed after it are created there.
constexpr PackageEntry example_entries[] = {
    {"EXAMPLE.MNU", 0, 1392, EntryKind::File},
    {"MVCFG.EXE", 1392, 11780, EntryKind::File},
    {"MIRVALEN.ANS", 13172, 2794, EntryKind::File},
    {"MIRVALEN.EXE", 15966, 26916, EntryKind::File},
    {"DOCS", 0, 0, EntryKind::Directory},
    {"VAH-INFO.EXE", 42882, 21497, EntryKind::File},
    {"FILE_ID.ANS", 64379, 662, EntryKind::File},
    {"FILE_ID.DIZ", 65041, 556, EntryKind::File},
    {"FILE_ID.PCB", 65597, 716, EntryKind::File},
    {"VAH-DOC.EXE", 66313, 14282, EntryKind::File},
};

// Columns and rows count from 1, with two bytes to a cell, character then attribute. Column 40 of
// row 10 is at (9 * 80 + 39) * 2 = 1518.
constexpr void put(ScreenImage& image, int column, int row, const char* text, uint8_t attr) {
  for (int i = 0; text[i] != '\0'; ++i) {
    const int at = ((row - 1) * 80 + (column - 1 + i)) * 2;
    image.bytes[at] = static_cast<uint8_t>(text[i]);
    image.bytes[at + 1] = attr;
  }
}

// Fills all 80 by 25 cells first, 4000 bytes, then overwrites the areas that differ; the
// background has to come first or it would erase them.
constexpr ScreenImage layout_picture() {
  ScreenImage image{};
  for (int i = 0; i < 4000; i += 2) {
    image.bytes[i] = 176;
    image.bytes[i + 1] = 0x01;
  }
  for (int row = 7; row <= 9; ++row)
    for (int column = 36; column <= 80; ++column) put(image, column, row, " ", 0x0F);
  for (int row = 14; row <= 18; ++row) {
    for (int column = 46; column <= 80; ++column) put(image, column, row, " ", 0x0F);
    put(image, 45, row, ">", 0x04);
  }
  const char lamp[2] = {static_cast<char>(254), '\0'};
  const struct {
    int column, row;
    const char* label;
  } lamps[] = {{40, 10, "user input"},    {60, 10, "validation"},   {40, 11, "path creation"},
               {60, 11, "unpacking files"}, {40, 12, "erasing temp"}, {60, 12, "done!"}};
  // Each lamp takes one cell, then a blank, then its label two columns on.
  for (const auto& l : lamps) {
    put(image, l.column, l.row, lamp, 0x04);
    put(image, l.column + 1, l.row, " ", 0x00);
    put(image, l.column + 2, l.row, l.label, 0x05);
  }
  return image;
}

}  // namespace

const PackageDescriptor package_descriptor = {
    layout_picture(),
    ReleaseInfo{shift_releaser("MIRVALEN"), "00:25", "16-11-97"},
    example_entries,
    sizeof example_entries / sizeof example_entries[0],
    23696,
    2.0,
    "\\DOCS\\VAH-INFO.EXE",
};
