// The characters yaml-cpp's parser reads from a file's bytes.
//
// yaml-cpp 0.7 reads UTF-8, UTF-16 and UTF-32 in either byte order, told apart by a
// byte order mark or, without one, by where the zero bytes of the first character
// lie, and hands its parser UTF-8. A check that has to see what the parser sees must
// decode the bytes the same way first, including how yaml-cpp treats broken input.
#pragma once

#include <string>

// `bytes` as yaml-cpp's input stream passes them on to its scanner:
// - The encoding is chosen from the first four bytes (an absent byte matches no
//   pattern), and a byte order mark is dropped:
//     00 00 FE FF  UTF-32BE, mark      FF FE 00 00  UTF-32LE, mark
//     00 00 00     UTF-32BE            x  00 00 00  UTF-32LE
//     00 x         UTF-16BE            x  00        UTF-16LE
//     FE FF        UTF-16BE, mark      FF FE        UTF-16LE, mark
//     EF BB BF     UTF-8, mark         anything else UTF-8
//   where x is any byte but 00, BB, BF, EF, FE and FF.
// - UTF-8 passes unchanged, even when invalid.
// - UTF-16 and UTF-32 become UTF-8. A trailing partial code unit is dropped. Code
//   point 4 (yaml-cpp's end-of-input mark) becomes U+FFFD, and so does a low
//   surrogate without a high one or a high one at the end. A high surrogate followed
//   by a unit that is no surrogate gives U+FFFD and then the high surrogate itself,
//   encoded as if it were a character; the unit after it is lost. A UTF-32 unit above
//   U+10FFFF keeps its low 21 bits in a 4-byte sequence.
std::string DecodeAsYamlCppReads(const std::string& bytes);
