/*
 * Checks the Delphi-style Format function: the texts it produces, the input it refuses and its
 * behaviour on random formats. Tables of format, arguments and expected text are run through
 * FormatCaseText, which passes the arguments on as a span. Anything that doesn't fit must raise
 * EConvertError, and the random test accepts no other exception.
 */
#include "foundation/rtl/Format.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// One row for either table. In the table of refused formats, expected is nullptr and is not read.
struct FormatCase {
  const char* format;
  // The C++ type of each argument matters: as %x an int -1 gives eight F digits and a qint64 -1
  // gives sixteen.
  std::vector<TVarRec> args;
  const char* expected;
};

// The span only refers to the caller's vector, which must outlive the call. Decoding as UTF-8
// keeps non-ASCII formats intact.
QString FormatCaseText(const char* format, const std::vector<TVarRec>& args) {
  return Format(QString::fromUtf8(format), std::span<const TVarRec>(args));
}

}  // namespace

TEST(Format, ProducesDelphiTexts) {
  // The address is just a number to print and is never dereferenced.
  const void* ptr = reinterpret_cast<const void*>(quintptr(0x1234ABCD));
  // Some results differ from C's printf. %f gives two decimals by default, and exact halves go
  // away from zero, so 0.125 becomes 0.13. The precision of %e counts all significant digits, so
  // %.3e gives 1.23. A negative width taken from '*' is dropped and does not align left. After an
  // indexed specifier counting goes on from there: in "%d %d %0:d %d" with 10 and 20, index 0
  // gives 10 again and the last %d takes 20.
  const FormatCase cases[] = {
      {"%s has %d bytes", {"file.txt", 42}, "file.txt has 42 bytes"},
      {"no specifiers", {}, "no specifiers"},
      {"100%%", {}, "100%"},
      {"%%d", {}, "%d"},
      // integers
      {"%d", {-5}, "-5"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%.3d", {7}, "007"},
      {"%.3d", {-7}, "-007"},
      {"%5.3d", {7}, "  007"},
      {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<quint64>::max()}, "18446744073709551615"},
      {"%u", {-1}, "4294967295"},
      {"%u", {qint64(-1)}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%.4x", {255}, "00FF"},
      {"%X %D %S", {171, 3, "s"}, "AB 3 s"},
      {"%d", {size_t(7)}, "7"},
      {"%d", {qsizetype(-7)}, "-7"},
      {"%s%s", {'/', u'\u00E9'}, "/\u00E9"},
      {"%d", {short(-3)}, "-3"},
      // floating point
      {"%f", {3.14159}, "3.14"},
      {"%.3f", {1234.5}, "1234.500"},
      {"%.0f", {2.5}, "3"},
      {"%.0f", {-2.5}, "-3"},
      {"%.2f", {0.125}, "0.13"},
      {"%.2f", {2.675}, "2.67"},  // 2.67499999... in binary
      {"%.2f", {-0.001}, "0.00"},
      {"%.f", {2.4}, "2"},
      {"%f", {float(0.5)}, "0.50"},
      {"%f", {1e20}, "1E+020"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.000123456}, "-1.23E-004"},
      {"%.1e", {9.96}, "1E+001"},
      {"%e", {0.0}, "0.00000000000000E+000"},
      {"%g", {1234.5}, "1234.5"},
      {"%g", {100.0}, "100"},
      {"%g", {0.1}, "0.1"},
      {"%g", {0.00001}, "0.00001"},
      {"%g", {0.000001}, "1E-006"},
      {"%g", {1e20}, "1E+020"},
      {"%.3g", {1234.5}, "1.23E+003"},
      {"%g", {0.0}, "0"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%n", {-1234.5}, "-1,234.50"},
      {"%.0n", {1000.0}, "1,000"},
      {"%n", {999.999}, "1,000.00"},
      {"%m", {1234.5}, "1,234.50"},
      {"%m", {-0.5}, "-0.50"},
      {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
      {"%f", {-std::numeric_limits<double>::infinity()}, "-INF"},
      {"%g", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
      // pointers, texts, characters
      {"%p", {ptr}, "000000001234ABCD"},
      {"%s", {QChar(u'x')}, "x"},
      {"%s", {QString::fromUtf8("Grüße")}, "Grüße"},
      {"%.3s", {"abcdef"}, "abc"},
      {"%6s|", {"ab"}, "    ab|"},
      {"%-6s|", {"ab"}, "ab    |"},
      {"%2s", {"abcdef"}, "abcdef"},
      // '*' from the arguments
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {4, 1}, "1   |"},
      {"%.*f", {1, 2.25}, "2.3"},
      {"%*.*f", {8, 3, 3.14159}, "   3.142"},
      {"%*d", {-3, 42}, "42"},
      // indexes: later unindexed specifiers continue after the indexed one
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%d %d %0:d %d", {10, 20}, "10 20 10 20"},
      {"%1:s-%s", {"a", "b", "c"}, "b-c"},
      {"%0:5d|", {42}, "   42|"},
      {"%0:-5d|", {42}, "42   |"},
      {"%*:s", {1, "x"}, "x"},
      {"%d", {1, 2}, "1"},  // surplus arguments are ignored
  };
  for (const auto& c : cases) {
    // Catching inside the loop turns an unexpected exception into one failed row, so the remaining
    // rows still run.
    try {
      EXPECT_EQ(FormatCaseText(c.format, c.args), QString::fromUtf8(c.expected)) << c.format;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.format << " raised " << e.what();
    }
  }
}

TEST(Format, RefusesBadFormatsAndMismatchedArguments) {
  // The argument type has to match the letter exactly, with no conversion between integers, floats
  // and texts. Indexes count from 0, so with two arguments "%2:d" is already out of range.
  const FormatCase cases[] = {
      {"%d", {}, nullptr},      // missing argument
      {"%d %d", {1}, nullptr},  // second one missing
      {"%d", {1.5}, nullptr},   // a float for an integer
      {"%s", {42}, nullptr},    // an integer for a text
      {"%f", {42}, nullptr},    // an integer for a float
      {"%x", {"a"}, nullptr},
      {"%u", {QChar(u'a')}, nullptr},
      {"%d", {'7'}, nullptr},  // a character is no number
      {"%p", {42}, nullptr},
      {"%s", {static_cast<const void*>(nullptr)}, nullptr},
      {"%q", {1}, nullptr},   // unknown type
      {"abc%", {}, nullptr},  // '%' at the end
      {"%5", {1}, nullptr},   // no type
      {"%-", {}, nullptr},
      {"%.", {1.0}, nullptr},
      {"%2:d", {1, 2}, nullptr},   // index past the arguments
      {"%*d", {"x", 1}, nullptr},  // '*' needs an integer
      {"%*d", {}, nullptr},
      {"%*:d", {-1, 1}, nullptr},    // negative index
      {"%99999999d", {1}, nullptr},  // absurd width
      {"%.99999999999f", {1.0}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(FormatCaseText(c.format, c.args), EConvertError) << c.format;
  }
}

TEST(Format, ErrorNamesTheFormatText) {
  try {
    // %d has its argument and only %s lacks one, yet the message quotes the entire format, not the
    // part that failed.
    Format("Copied %d of %s", {1});
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format 'Copied %d of %s' invalid or incompatible with argument");
  }
}

// Format texts come from language files: any text with any arguments either
// formats or raises EConvertError, and never reads past the arguments.
TEST(Format, SurvivesRandomFormats) {
  // The fixed seed repeats the same sequence on every run with the same library, so a failing
  // format can be reproduced.
  std::mt19937 rng(20240611);
  // The percent sign appears three times to make specifiers more frequent. The other characters
  // are mostly type letters, digits and modifiers, so many formats are nearly valid.
  const QString alphabet = QStringLiteral("%%%sdxufgenmpSDX*.-:0123456789 a");
  // There is a value for each kind of argument. A '*' may also pick up -7 or 1 << 40 as a width,
  // precision or index, which tests the limits on those numbers.
  const std::vector<TVarRec> pool = {
      1, -7, qint64(1) << 40, 2.5, "text", QChar(u'c'), static_cast<const void*>(&rng), 3u};
  for (int round = 0; round < 20000; ++round) {
    QString format;
    // Lengths start at 0 and there are at most four arguments, so empty formats and formats with
    // too few arguments both occur.
    const int len = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < len; ++i)
      format += alphabet[std::uniform_int_distribution<int>(0, int(alphabet.size()) - 1)(rng)];
    std::vector<TVarRec> args;
    const int count = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < count; ++i)
      args.push_back(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]);
    // The formatted text is ignored, as both a result and an EConvertError are acceptable. Any
    // other standard exception ends the test and names the format.
    try {
      Format(format, std::span<const TVarRec>(args));
    } catch (const EConvertError&) {
    } catch (const std::exception& e) {
      FAIL() << format.toStdString() << " raised " << e.what();
    }
  }
}
