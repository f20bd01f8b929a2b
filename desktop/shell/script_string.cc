/*
 * Builds the script that stands in for a page's object until the real one arrives, by joining
 * fixed script text with the object's name and the quoted method names.
 */
#include "desktop/shell/script_string.h"

namespace zv::desktop {

std::string queue_stub_script(std::string_view object,
                              std::initializer_list<std::string_view> methods) {
  const std::string target = "window." + std::string(object);
  std::string names;
  for (std::string_view method : methods) {
    if (!names.empty()) names += ", ";
    names += models::json_string_text(method);
  }
  // __flush installs `impl` before replaying, so calls made through window during the replay reach
  // it directly. Methods that `impl` lacks are skipped. Methods "a" and "b" give the list ["a",
  // "b"].
  return "(function () {\n"
         "  var queue = [];\n"
         "  var stub = { __flush: function (impl) {\n"
         "    " +
         target +
         " = impl;\n"
         "    var calls = queue; queue = [];\n"
         "    for (var i = 0; i < calls.length; i++) {\n"
         "      var f = impl[calls[i][0]];\n"
         "      if (typeof f === \"function\") f.apply(impl, calls[i][1]);\n"
         "    }\n"
         "  } };\n"
         "  [" +
         names +
         "].forEach(function (name) {\n"
         "    stub[name] = function () { queue.push([name, "
         "Array.prototype.slice.call(arguments)]); };\n"
         "  });\n"
         "  " +
         target +
         " = stub;\n"
         "})();\n";
}

}  // namespace zv::desktop
