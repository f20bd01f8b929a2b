// The JSON form of the server's identity.
#include <array>

#include "models/json_forms.h"
#include "models/record_reader.h"

namespace zv::models {
namespace {

// The order fixes the index used in read_field, in seen() and in the array form, so these must
// change together.
constexpr std::array<std::string_view, 5> kInfoFields = {"hostname", "version", "testing",
                                                         "profile", "device_id"};

class InfoReader : public RecordReader {
 public:
  InfoReader() : RecordReader(kInfoFields, "struct Info", "struct Info with 5 elements") {}
  Info take() { return std::move(info_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_text_field(ev, info_.hostname);
      case 1:
        return read_text_field(ev, info_.version);
      case 2:
        return read_bool_field(ev, info_.testing);
      case 3:
        return read_text_field(ev, info_.profile);
      default:
        return read_text_field(ev, info_.device_id);
    }
  }
  // Everything but profile, at position 3, is required; without it the "default" set in Info
  // stays. In the array form the first required position beyond the end is reported, so lengths 3
  // and 4 both name position 4. In the object form the first missing field in declared order is
  // named.
  Step finish(std::optional<size_t> length) override {
    if (length) {
      for (size_t position : {0, 1, 2, 4}) {
        if (*length <= position) return short_array(position);
      }
      return Step::done();
    }
    if (!seen(0)) return missing_field("hostname");
    if (!seen(1)) return missing_field("version");
    if (!seen(2)) return missing_field("testing");
    if (!seen(4)) return missing_field("device_id");
    return Step::done();
  }

 private:
  Info info_;
};

}  // namespace

JsonResult<Info> read_info_json(std::string_view text, std::size_t max_depth) {
  return read_record<InfoReader>(text, max_depth);
}

// Writes the keys in the order of kInfoFields. The strings go through write_json_string, which
// escapes them, so a quote in a hostname cannot end the value early; testing is a bare literal.
void write_info_json(std::string& out, const Info& info) {
  out += "{\"hostname\":";
  write_json_string(out, info.hostname);
  out += ",\"version\":";
  write_json_string(out, info.version);
  out += ",\"testing\":";
  out += info.testing ? "true" : "false";
  out += ",\"profile\":";
  write_json_string(out, info.profile);
  out += ",\"device_id\":";
  write_json_string(out, info.device_id);
  out.push_back('}');
}

std::string info_to_json(const Info& info) {
  std::string out;
  write_info_json(out, info);
  return out;
}

}  // namespace zv::models
