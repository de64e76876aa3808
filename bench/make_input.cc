// make_input text|utf8|random BYTES FILE: writes a deterministic benchmark
// input. "text" is English-like prose: common English words and made-up rare
// ones drawn by Zipf's law, in sentences and lines of about 70 columns.
// "utf8" is prose of the same shape in UTF-8 in many scripts (Latin with
// accents, Greek, Cyrillic, Arabic, Devanagari, Thai, Chinese, Korean,
// emoji), a paragraph in each: far more distinct blocks than English.
// "random" is uniformly random bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Random {
  uint64_t state;
  uint64_t next() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>((next() >> 32) * n >> 32);
  }
};

const char* const common[] = {
    "the",      "of",        "and",       "to",       "a",         "in",
    "is",       "that",      "it",        "was",      "for",       "on",
    "are",      "with",      "as",        "his",      "they",      "be",
    "at",       "one",       "have",      "this",     "from",      "or",
    "had",      "by",        "not",       "but",      "what",      "all",
    "were",     "when",      "we",        "there",    "can",       "an",
    "your",     "which",     "their",     "said",     "if",        "do",
    "will",     "each",      "about",     "how",      "up",        "out",
    "them",     "then",      "she",       "many",     "some",      "so",
    "these",    "would",     "other",     "into",     "has",       "more",
    "her",      "two",       "like",      "him",      "see",       "time",
    "could",    "no",        "make",      "than",     "first",     "been",
    "its",      "who",       "now",       "people",   "my",        "made",
    "over",     "did",       "down",      "only",     "way",       "find",
    "use",      "may",       "water",     "long",     "little",    "very",
    "after",    "words",     "called",    "just",     "where",     "most",
    "know",     "get",       "through",   "back",     "much",      "before",
    "go",       "good",      "new",       "write",    "our",       "used",
    "me",       "man",       "too",       "any",      "day",       "same",
    "right",    "look",      "think",     "also",     "around",    "another",
    "came",     "come",      "work",      "three",    "word",      "must",
    "because",  "does",      "part",      "even",     "place",     "well",
    "such",     "here",      "take",      "why",      "things",    "help",
    "put",      "years",     "different", "away",     "again",     "off",
    "went",     "old",       "number",    "great",    "tell",      "men",
    "say",      "small",     "every",     "found",    "still",     "between",
    "name",     "should",    "home",      "big",      "give",      "air",
    "line",     "set",       "own",       "under",    "read",      "last",
    "never",    "us",        "left",      "end",      "along",     "while",
    "might",    "next",      "sound",     "below",    "saw",       "something",
    "thought",  "both",      "few",       "those",    "always",    "looked",
    "show",     "large",     "often",     "together", "asked",     "house",
    "world",    "going",     "want",      "school",   "important", "until",
    "form",     "food",      "keep",      "children", "feet",      "land",
    "side",     "without",   "boy",       "once",     "animals",   "life",
    "enough",   "took",      "sometimes", "four",     "head",      "above",
    "kind",     "began",     "almost",    "live",     "page",      "got",
    "earth",    "need",      "far",       "hand",     "high",      "year",
    "mother",   "light",     "parts",     "country",  "father",    "let",
    "night",    "following", "picture",   "being",    "study",     "second",
    "eyes",     "soon",      "times",     "story",    "boys",      "since",
    "white",    "days",      "ever",      "paper",    "hard",      "near",
    "sentence", "better",    "best",      "across",   "during",    "today",
    "others",   "however",   "sure",      "means",    "knew",      "try",
    "told",     "young",     "miles",     "sun",      "ways",      "thing",
    "whole",    "hear",      "example",   "heard",    "several",   "change",
    "answer",   "room",      "sea",       "against",  "top",       "turned",
    "learn",    "point",     "city",      "play",     "toward",    "five",
    "using",    "himself",   "usually",
};

// Rare words, of letters in English-like patterns and frequencies, give
// the long tail of a real vocabulary.
std::string madeUpWord(Random& random) {
  static const char consonants[] = "tnshrdlcmwfgypbvkjxqz";
  static const char vowels[] = "eaoiuy";
  std::string word;
  const unsigned n = 3 + random.below(8);
  bool vowel = random.below(3) == 0;
  for (unsigned i = 0; i < n; ++i) {
    // Early letters of each set are the frequent ones.
    const unsigned a = random.below(vowel ? 6 : 21);
    const unsigned b = random.below(vowel ? 6 : 21);
    word += vowel ? vowels[a < b ? a : b] : consonants[a < b ? a : b];
    vowel = random.below(4) == 0 ? vowel : !vowel;
  }
  return word;
}

// Punctuation, numbers and names now and then.
std::string decorate(std::string word, Random& random) {
  const unsigned r = random.below(1000);
  if (r < 8) return std::to_string(random.below(r < 4 ? 100 : 3000));
  if (r < 30) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  if (r >= 990) return "(" + word + ")";
  if (r >= 980) return "\"" + word + "\"";
  if (r >= 970) return word + ";";
  if (r >= 965) return word + ":";
  if (r >= 955) return word + "'s";
  return word;
}

// A code point as UTF-8.
void appendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 63));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 63));
    s += static_cast<char>(0x80 | (c & 63));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 63));
    s += static_cast<char>(0x80 | ((c >> 6) & 63));
    s += static_cast<char>(0x80 | (c & 63));
  }
}

// The letters of one script: the first code point and how many follow.
struct Script {
  uint32_t first;
  uint32_t count;
};

const Script scripts[] = {
    {0x00C0, 0x0180},  // Latin with accents
    {0x03B1, 25},      // Greek
    {0x0430, 32},      // Cyrillic
    {0x0627, 26},      // Arabic
    {0x0905, 53},      // Devanagari
    {0x0E01, 46},      // Thai
    {0x4E00, 20992},   // Chinese
    {0xAC00, 11172},   // Korean syllables
    {0x1F600, 80},     // emoji
};

// A word of script: letters drawn with a skew towards the first ones, words
// of the large scripts shorter.
std::string scriptWord(Random& random, const Script& script) {
  std::string word;
  const unsigned n = (script.count > 1000 ? 1 : 3) + random.below(5);
  for (unsigned i = 0; i < n; ++i) {
    const uint32_t a = random.below(script.count);
    const uint32_t b = random.below(script.count);
    appendUtf8(word, script.first + (a < b ? a : b));
  }
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 ||
      (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "utf8") != 0 &&
       std::strcmp(argv[1], "random") != 0)) {
    std::fprintf(stderr, "usage: make_input text|utf8|random BYTES FILE\n");
    return 2;
  }
  const uint64_t size = std::strtoull(argv[2], nullptr, 0);
  FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  Random random{0x9E3779B97F4A7C15ull};
  std::string buffer;
  uint64_t written = 0;
  const bool text = argv[1][0] != 'r';
  const bool utf8 = argv[1][0] == 'u';
  std::vector<std::string> vocabulary;
  for (const char* w : common) vocabulary.push_back(w);
  while (vocabulary.size() < 250000) vocabulary.push_back(madeUpWord(random));
  // For utf8, a vocabulary for each script, and the script of the paragraph.
  std::vector<std::vector<std::string>> scriptWords;
  for (const Script& script : scripts) {
    if (!utf8) break;
    scriptWords.emplace_back();
    while (scriptWords.back().size() < 20000) {
      scriptWords.back().push_back(scriptWord(random, script));
    }
  }
  size_t script = 0;
  size_t column = 0;
  bool sentenceStart = true;
  while (written < size) {
    buffer.clear();
    while (buffer.size() < (1 << 20)) {
      if (!text) {
        const uint64_t r = random.next();
        buffer.append(reinterpret_cast<const char*>(&r), 8);
        continue;
      }
      // Zipf's law: rank r has a frequency near 1 / r.
      const double u = (random.next() >> 11) * (1.0 / 9007199254740992.0);
      const std::vector<std::string>& words =
          utf8 ? scriptWords[script] : vocabulary;
      const size_t rank = static_cast<size_t>(
          std::exp(u * std::log(static_cast<double>(words.size()))));
      std::string word =
          utf8 ? words[rank - 1] : decorate(words[rank - 1], random);
      if (sentenceStart && word[0] >= 'a' && word[0] <= 'z') {
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
      }
      sentenceStart = false;
      const unsigned r = random.below(100);
      if (r < 6) {
        word += r == 0 ? '?' : r == 1 ? '!' : '.';
        sentenceStart = true;
      } else if (r < 12) {
        word += ',';
      }
      if (column + word.size() + 1 > 72) {
        buffer += '\n';
        column = 0;
        if (random.below(8) == 0) {
          buffer += '\n';
          if (utf8) script = random.below(std::size(scripts));
        }
      } else if (column != 0) {
        buffer += ' ';
        ++column;
      }
      buffer += word;
      column += word.size();
    }
    const uint64_t n = std::min<uint64_t>(buffer.size(), size - written);
    // A text file ends with a line end.
    if (text && written + n == size && n != 0) buffer[n - 1] = '\n';
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      std::perror(argv[3]);
      return 1;
    }
    written += n;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
