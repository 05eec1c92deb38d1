#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a terminal would act on, or what would make a name read as another,
// goes out as \xHH; every other character as it is. The rows stand at the
// edges of each escaped range.
TEST(Escaped, ControlsAndWhatIsNotUtf8) {
  struct Row {
    std::string text, shown;
  } rows[] = {
      {"story.obj", "story.obj"},
      {"a\\b", "a\\\\b"},
      {"a\nb\x1B[2J\x7F", "a\\x0Ab\\x1B[2J\\x7F"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},  // C1, then no-break space
      {"\xC3\xA9", "\xC3\xA9"},                                      // e acute
      // Bidirectional controls: arabic letter mark, the marks, the embeddings
      // and overrides, the isolates.
      {"\xD8\x9C", "\\xD8\\x9C"},
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
      {"a\xE2\x80\xAA\xE2\x80\xAE"
       "b",
       "a\\xE2\\x80\\xAA\\xE2\\x80\\xAEb"},
      {"\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      // Their neighbours are ordinary: U+061B, U+200D, U+2029, U+202F,
      // U+2065, U+206A, and a four-byte character.
      {"\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xF0\x9F\x98\x80",
       "\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xF0\x9F\x98\x80"},
      // Not UTF-8: a stray byte, an overlong slash, a surrogate, a cut
      // sequence.
      {"\xFF\xC0\xAF\xED\xA0\x80\xE2\x80", "\\xFF\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Escaped(row.text), row.shown);
  }
  EXPECT_EQ(Quoted("a\xE2\x80\xAE"
                   "b"),
            "\"a\\xE2\\x80\\xAEb\"");
}

}  // namespace
