// A ROM number as text: both forms, byte 7 first, written out as the user sees them.
#include "state/rom_text.h"

#include <gtest/gtest.h>

namespace zebbo {
namespace {

TEST(RomTextTest, BothFormsPrintByteSevenFirstInUpperCase) {
    const struct {
        RomId id;
        const char* screen;
        const char* file;
    } cases[] = {
        {{0x01, 0x12, 0x7D, 0x2C, 0x0B, 0x00, 0x00, 0xA5},
         "A5 00 00 0B 2C 7D 12 01 ",
         "A5 00 00 0B 2C 7D 12 01"},
        {{}, "00 00 00 00 00 00 00 00 ", "00 00 00 00 00 00 00 00"},
        {{0xFF, 0xEF, 0xDE, 0xCD, 0xBC, 0xAB, 0x9A, 0x89},
         "89 9A AB BC CD DE EF FF ",
         "89 9A AB BC CD DE EF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(RomIdText(c.id, RomTextForm::Screen), c.screen);
        EXPECT_EQ(RomIdText(c.id, RomTextForm::File), c.file);
    }
}

}  // namespace
}  // namespace zebbo
