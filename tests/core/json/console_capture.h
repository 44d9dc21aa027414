#pragma once
// Collects the converter's diagnostic lines instead of printing them.
#include <string>
#include <vector>

#include "core/generated/json/json_convert.h"

class ConsoleCapture {
 public:
  ConsoleCapture() : _previous(JsonConvert::setConsoleSink(&ConsoleCapture::collect)) { lines().clear(); }
  ~ConsoleCapture() { JsonConvert::setConsoleSink(_previous); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }

 private:
  static void collect(const std::string& line) { lines().push_back(line); }
  JsonConvert::ConsoleSink _previous;
};
