#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One finding of check-lists: what the client would misread, and where.
struct ListFinding {
  std::string file;
  size_t line = 0;  // line of the file, from 1; 0 for the file as a whole
  std::string message;
};

// A line as the client's line reader hands it over.
struct ClientLine {
  std::string text;     // carriage returns dropped, the line feed kept when it was reached
  size_t fileLine = 0;  // the line of the file it came from, from 1
};

// The lines the client reads from `body` with a buffer of `bufferSize` bytes: each read takes at
// most bufferSize - 1 bytes of the body (carriage returns count, though they are not kept) and
// stops after a line feed, so a longer line comes in several pieces, each read as a line.
std::vector<ClientLine> ReadClientLines(std::string_view body, size_t bufferSize);

// What is wrong with the encoding of a text the client shows: not valid GBK, or most likely
// saved as UTF-8. Empty when it reads as GBK.
std::string EncodingProblem(std::string_view text);

// For messages: `text` in quotes, as UTF-8 when it is (ASCII included), else read as GBK.
std::string Quoted(std::string_view text);
