// JSON text for the machine-readable outputs (the run's summary, listings).
#ifndef BRAVIK_CORE_JSON_H_
#define BRAVIK_CORE_JSON_H_

#include <string>
#include <string_view>

// A JSON string, quoted: '"', '\' and every control byte escaped. Message
// fields are in the sender's 8-bit code page, not UTF-8: valid UTF-8 is kept
// as it is, and every other byte becomes the code point of its value
// (\u0080 to \u00ff), so the text is valid JSON and no byte is lost.
std::string JsonString(std::string_view text);

#endif  // BRAVIK_CORE_JSON_H_
