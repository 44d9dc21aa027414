#pragma once
// A JSON value as text that also names each number's kind (i signed, u unsigned, f floating-point). The
// JSON type's own comparison and its text both take the signed 0 of "-0" for the unsigned 0 of "0".
#include <nlohmann/json.hpp>

#include <string>

template <class J>
std::string withKinds(const J& value) {
  switch (value.type()) {
    case J::value_t::object: {
      std::string out = "{";
      for (auto it = value.begin(); it != value.end(); ++it)
        out +=
            J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace) + ":" + withKinds(it.value()) + ",";
      return out + "}";
    }
    case J::value_t::array: {
      std::string out = "[";
      for (const J& item : value) out += withKinds(item) + ",";
      return out + "]";
    }
    case J::value_t::number_integer:
      return "i" + value.dump();
    case J::value_t::number_unsigned:
      return "u" + value.dump();
    case J::value_t::number_float:
      return "f" + value.dump();
    default:
      return value.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}
