// Info: the server's identity as the info route reports it.
#pragma once

#include <string>

namespace zv::models {

struct Info {
  std::string hostname;
  std::string version;
  bool testing = false;
  std::string profile = "default";
  std::string device_id;

  friend bool operator==(const Info&, const Info&) = default;
};

}  // namespace zv::models
