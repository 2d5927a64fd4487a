// The byte order of UTF-16 without a mark, measured: documents generated
// in ten scripts, both byte orders, from 200 bytes to 1 MiB, must be
// guessed right at least 98 times in 100; the same texts as UTF-8 and in
// their code pages must never be taken for UTF-16.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "charset_catalogue.h"
#include "charset_guess.h"

namespace textread {
namespace {

// Measures how well the byte order of UTF-16 is guessed from the bytes alone. Text draws sentences
// of a script into a UTF-8 document, Convert turns it into UTF-16 or a code page, and Guess hands
// its first part to Utf16ByteOrder, where an empty answer means no UTF-16. Generated UTF-16 may
// miss now and then, but UTF-8 and code-page text may not be mistaken once. Fixed small inputs,
// for UTF-32 too, cover the edge cases.
struct Script {
  const char* name;
  const char* codePage;  // a charset the texts fit, or null
  bool withoutAscii;     // also generated with every ASCII character taken out
  std::vector<const char*> sentences;
};

// Each sentence must fit its script's code page, since iconv stops at a character the target
// cannot hold and Convert would return a cut text. All scripts of a test draw from one generator,
// so a sentence or script added here also changes the documents drawn after it.
const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {"latin", "WINDOWS-1252", false,
       {"The quick brown fox jumps over the lazy dog.", "It was the best of times, it was "
        "the worst of times.", "Please send the report to the office before Friday.",
        "Café, naïve, façade: 12 € for two.", "Water boils at one hundred degrees."}},
      {"cyrillic", "WINDOWS-1251", false,
       {"Сегодня хорошая погода.", "Я каждый день читаю книги.",
        "Москва является столицей России.", "Мы встретимся завтра утром в восемь часов."}},
      {"greek", "ISO-8859-7", false,
       {"Σήμερα ο καιρός είναι πολύ καλός.", "Η Αθήνα είναι η πρωτεύουσα της Ελλάδας.",
        "Διαβάζω ένα βιβλίο κάθε εβδομάδα.", "Θα συναντηθούμε αύριο το πρωί."}},
      {"arabic", "WINDOWS-1256", false,
       {"الطقس جميل جدا اليوم.", "أنا أقرأ كتابا كل يوم.", "القاهرة هي عاصمة مصر.",
        "سنلتقي غدا في الصباح، إن شاء الله."}},
      {"hebrew", "WINDOWS-1255", false,
       {"מזג האוויר יפה מאוד היום.", "אני קורא ספר כל יום.", "ירושלים היא עיר עתיקה.",
        "ניפגש מחר בבוקר ליד התחנה."}},
      {"chinese", "GBK", true,
       {"我们今天去学校学习中文。", "这是一个非常重要的问题，我们需要认真考虑。",
        "他在北京工作了十年，现在回到了上海。", "经济发展和社会进步是国家的目标。"}},
      {"japanese", "SHIFT_JIS", true,
       {"今日はとても良い天気ですね。", "私は毎朝コーヒーを飲みます。",
        "日本の首都は東京です。", "この本はとても面白かったです。"}},
      {"korean", "EUC-KR", true,
       {"오늘은 날씨가 아주 좋습니다.", "저는 매일 아침 커피를 마십니다.",
        "한국의 수도는 서울입니다.", "이 책은 정말 재미있었어요."}},
      {"devanagari", nullptr, false,
       {"आज मौसम बहुत अच्छा है।", "मैं हर दिन किताब पढ़ता हूँ।", "दिल्ली भारत की राजधानी है।",
        "हम कल सुबह मिलेंगे।"}},
      {"thai", "TIS-620", false,
       {"วันนี้อากาศดีมาก", "ฉันอ่านหนังสือทุกวัน", "กรุงเทพเป็นเมืองหลวงของประเทศไทย",
        "เราจะพบกันพรุ่งนี้เช้า"}},
  };
  return scripts;
}

// Sentences drawn at random, a space between them and a line end after
// every few, to at least `bytes` bytes of UTF-8.
std::string Text(const Script& script, size_t bytes, bool withoutAscii, std::mt19937& random) {
  std::uniform_int_distribution<size_t> pick(0, script.sentences.size() - 1);
  std::string text;
  // Counting from 1 puts the first line end after the fourth sentence. The length is reached
  // before any ASCII is taken out, so a text without ASCII can end up shorter than asked.
  for (int n = 1; text.size() < bytes; ++n) {
    text += script.sentences[pick(random)];
    text += n % 4 == 0 ? "\n" : " ";
  }
  if (withoutAscii) {
    std::string kept;
    for (char c : text) {
      // Every byte of a multi-byte UTF-8 character is 0x80 or more, so this byte filter splits
      // none. Spaces and line ends go too, and with them their zero bytes in UTF-16.
      if (static_cast<unsigned char>(c) >= 0x80) kept += c;
    }
    text = kept;
  }
  return text;
}

// Converts UTF-8 to the named charset. The names with BE or LE make iconv write no byte order
// mark, which the guess must do without. Four bytes out for each byte in is enough even for ASCII
// as UTF-32: "ab" gets 24 bytes of room, 8 are written, and the resize drops the 16 left.
std::string Convert(const std::string& text, const char* to) {
  iconv_t converter = iconv_open(to, "UTF-8");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << to;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  iconv(converter, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

// What the host guesses from: the first 64 KiB.
std::string_view Guess(const std::string& document) {
  std::string_view sample(document.data(), std::min(document.size(), GUESS_SAMPLE_BYTES));
  // The second argument says whether the sample is the whole document; it is false once the
  // document is longer than the sample.
  return Utf16ByteOrder(sample, sample.size() == document.size());
}

const std::vector<size_t> SIZES = {200, 300, 500, 800, 1500, 4000, 16384, 65536, 300000, 1 << 20};

TEST(Utf16Guess, FindsTheByteOrderOfGeneratedDocuments) {
  std::mt19937 random(7);
  size_t documents = 0;
  size_t right = 0;
  std::string wrong;
  for (const Script& script : Scripts()) {
    for (bool withoutAscii : {false, true}) {
      if (withoutAscii && !script.withoutAscii) continue;
      for (size_t size : SIZES) {
        for (const char* order : {"UTF-16BE", "UTF-16LE"}) {
          // ASCII doubles from UTF-8 to UTF-16, so size / 2 brings English to about size. Chinese
          // goes from three bytes a character to two and comes to about a third of size, which is
          // why the list of misses gives the real length.
          std::string document = Convert(Text(script, size / 2, withoutAscii, random), order);
          ++documents;
          std::string_view guess = Guess(document);
          if (guess == order) {
            ++right;
          } else {
            wrong += std::string(" ") + script.name + (withoutAscii ? "-no-ascii" : "") + "/" +
                     std::to_string(document.size()) + "/" + order + "=" +
                     (guess.empty() ? "none" : std::string(guess));
          }
        }
      }
    }
  }
  const double share = 100.0 * static_cast<double>(right) / static_cast<double>(documents);
  RecordProperty("utf16_guess_percent", std::to_string(share));
  printf("UTF-16 byte order guessed right: %zu of %zu documents (%.1f%%)\n", right, documents,
         share);
  // Ten scripts and three of them again without ASCII, in 10 sizes and 2 orders, make 260
  // documents, so 255 must be right. Whole numbers keep rounding out of the check.
  EXPECT_GE(right * 100, documents * 98) << "wrong:" << wrong;
}

// No miss is allowed here: either byte order as an answer fails. A script without a code page is
// checked as UTF-8 only.
TEST(Utf16Guess, NeverTakesUtf8OrCodePageTextForUtf16) {
  std::mt19937 random(11);
  for (const Script& script : Scripts()) {
    for (size_t size : SIZES) {
      std::string text = Text(script, size, false, random);
      EXPECT_EQ(Guess(text), "") << script.name << " UTF-8, " << size;
      if (script.codePage != nullptr) {
        EXPECT_EQ(Guess(Convert(text, script.codePage)), "")
            << script.name << " " << script.codePage << ", " << size;
      }
    }
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int n = 0; n < times; ++n) repeated += text;
  return repeated;
}

struct SmallCase {
  const char* what;
  // A std::string, because cases hold zero bytes; those written as literals need their length, or
  // the string would end at the first zero.
  std::string bytes;
  std::string_view order;
};

TEST(Utf16Guess, SmallCases) {
  const SmallCase cases[] = {
      {"one_zero_byte_in_ascii", std::string("abc\0def\n", 8), ""},
      {"two_letters", "ab", ""},
      {"one_zero_byte_in_four", std::string("a\0b\n", 4), ""},
      {"short_latin1_le", std::string("h\0i\0\n\0", 6), "UTF-16LE"},
      {"short_cjk_be", Convert("日本\n", "UTF-16BE"), "UTF-16BE"},
      // Every byte printable ASCII (漢字 is 22 6F 57 5B), yet UTF-16.
      {"ideographs_of_ascii_bytes_le", Convert(Repeat("漢字", 40), "UTF-16LE"), "UTF-16LE"},
      {"ideographs_of_ascii_bytes_be", Convert(Repeat("漢字", 40), "UTF-16BE"), "UTF-16BE"},
      {"unspaced_ascii_token", Repeat("c2VjcmV0IGtleQ0a1b2c3d4", 8), ""},
      {"odd_length_document", std::string("a\0b\0c", 5), ""},
      {"korean_without_ascii_be", Convert("한국어텍스트입니다둘째줄", "UTF-16BE"), "UTF-16BE"},
      {"korean_without_ascii_le", Convert("한국어텍스트입니다둘째줄", "UTF-16LE"), "UTF-16LE"},
      {"chinese_without_ascii_le", Convert("简体中文的文本第二行", "UTF-16LE"), "UTF-16LE"},
      // Outside the common set, the zero bytes of spaces and line ends.
      {"armenian_le", Convert("Բարեւ Ձեզ, սա հայերեն տեքստ է:\nԵրկրորդ տող, ևս մի քանի բառ:\n",
                              "UTF-16LE"),
       "UTF-16LE"},
      {"georgian_be", Convert("გამარჯობა, ეს არის ქართული ტექსტი.\nმეორე ხაზი აქ არის.\n",
                              "UTF-16BE"),
       "UTF-16BE"},
      // 一 is U+4E00: a zero byte in the other position than the spaces'.
      {"one_unit_ending_in_zero", Convert("Zahl 一 und Text, mehr Text hier.", "UTF-16BE"),
       "UTF-16BE"},
  };
  for (const SmallCase& c : cases) {
    // Each case is a whole document, hence true.
    EXPECT_EQ(Utf16ByteOrder(c.bytes, true), c.order) << c.what;
  }
}

// The UTF-32LE mark begins with FF FE, the UTF-16LE mark, so the two zero bytes after it decide.
// Without a mark the zeros count: "ab" as UTF-32LE has three in each four bytes, "abcd" as
// UTF-16LE only two. Sixteen zero bytes fit both orders alike and give no answer.
TEST(Utf32Detection, MarksAndZeroPatterns) {
  EXPECT_EQ(Utf32ByteOrder(std::string("\xFF\xFE\0\0a\0\0\0", 8)), "UTF-32LE");
  EXPECT_EQ(Utf32ByteOrder(std::string("\0\0\xFE\xFF\0\0\0a", 8)), "UTF-32BE");
  EXPECT_EQ(Utf32ByteOrder(Convert("ab", "UTF-32LE")), "UTF-32LE");
  EXPECT_EQ(Utf32ByteOrder(Convert("ab", "UTF-32BE")), "UTF-32BE");
  EXPECT_EQ(Utf32ByteOrder(Convert("abcd", "UTF-16LE")), "");
  EXPECT_EQ(Utf32ByteOrder(Convert("abcd", "UTF-16BE")), "");
  EXPECT_EQ(Utf32ByteOrder(std::string(16, '\0')), "");
}

}  // namespace
}  // namespace textread
