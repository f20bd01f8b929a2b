// A folder served over HTTPS on loopback for the updater's tests, with a certificate made for
// this run by openssl (trusted by the tests through their CA file, never by the system);
// "/to-http" redirects to plain HTTP.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process.h"
#include "server/testing/temp_dir.h"

namespace zv::desktop::testing {

namespace fs = std::filesystem;

// Serves root/www.
class HttpsServer {
 public:
  // Makes a self-signed certificate, writes a small Python server script, starts it and waits
  // until it reports its port; a failed step throws. root/www must already exist, because the
  // script changes into it before it opens a socket. root should be fresh, since a port file left
  // by an earlier server would end the wait at once.
  explicit HttpsServer(const fs::path& root) : root_(root) {
    fs::path tls = root / "tls";
    fs::create_directories(tls);
    ca_ = (tls / "cert.pem").string();
    std::string key = (tls / "key.pem").string();
    std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + ca_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
    fs::path port_file = tls / "port";
    // Port 0 lets the system pick a free port. The port is written only after the listening socket
    // is wrapped in TLS, so a filled port file means connections can be accepted.
    std::string script =
        "import http.server, ssl, sys, os\n"
        "os.chdir(sys.argv[1])\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        if self.path == '/to-http':\n"
        "            self.send_response(302)\n"
        "            self.send_header('Location', 'http://127.0.0.1:9/package')\n"
        "            self.end_headers()\n"
        "            return\n"
        "        super().do_GET()\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "open(sys.argv[4], 'w').write(str(s.server_address[1]))\n"
        "s.serve_forever()\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(tls / "serve.py") << script;
    auto started = zv::platform::ChildProcess::spawn(
        {"/usr/bin/python3",
         {(tls / "serve.py").string(), (root / "www").string(), ca_, key, port_file.string()}});
    if (!started) throw std::runtime_error("python3 did not start: " + started.error().message());
    server_ = std::move(*started);
    // Polls up to 200 times at 25 ms, about 5 seconds in all, and stops early once the file has
    // content.
    for (int i = 0; i < 200 && zv::server::testing::read_file(port_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    port_ = zv::server::testing::read_file(port_file);
    if (port_.empty()) throw std::runtime_error("the HTTPS server did not start");
  }
  ~HttpsServer() {
    (void)server_->signal_group(SIGTERM);
    // serve_forever does not end by itself, so the signal must come before this wait.
    server_->wait();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  const std::string& ca() const { return ca_; }

 private:
  fs::path root_;
  std::string ca_, port_;
  std::shared_ptr<zv::platform::ChildProcess> server_;
};

}  // namespace zv::desktop::testing
