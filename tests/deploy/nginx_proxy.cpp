/*
 * Runs a real nginx for the deploy tests on a site file made fit for loopback.
 * ExampleSiteOnLoopback rewrites the shipped example, and NginxProxy writes that text next to a
 * main configuration in its temporary directory before it starts the process. Decoded undoes gzip,
 * so that a proxied body can be compared with a plain one.
 */
#include "tests/deploy/nginx_proxy.hpp"

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/http_client.hpp"
#include "tests/support/test_database.hpp"

namespace deploy_test {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces every match, and counts them.
std::string ReplaceAll(const std::string& text, const std::regex& pattern, const std::string& with, int& count) {
  // regex_replace does not tell how often it matched, so a separate pass counts first; the caller
  // can then notice a pattern that matched nothing.
  count =
      static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
  return std::regex_replace(text, pattern, with);
}

}  // namespace

NginxProxy::NginxProxy(const std::string& site) {
  const std::string& p = prefix_.path();
  prefix_.write("site.conf", site);
  // Without a daemon or a master, the started process is the one that serves, so the destructor's
  // signal reaches it. The pid, log and temporary paths lie under the prefix, away from the
  // system's nginx directories.
  prefix_.write("nginx.conf",
                "daemon off;\n"
                "master_process off;\n"
                "pid " +
                    p +
                    "/nginx.pid;\n"
                    "error_log " +
                    p +
                    "/error.log warn;\n"
                    "events { worker_connections 1024; }\n"
                    "http {\n"
                    "  access_log off;\n"
                    "  client_body_temp_path " +
                    p +
                    "/body;\n"
                    "  proxy_temp_path " +
                    p +
                    "/proxy;\n"
                    "  fastcgi_temp_path " +
                    p +
                    "/fastcgi;\n"
                    "  uwsgi_temp_path " +
                    p +
                    "/uwsgi;\n"
                    "  scgi_temp_path " +
                    p +
                    "/scgi;\n"
                    "  include " +
                    p +
                    "/site.conf;\n"
                    "}\n");
  process_ = std::make_unique<testing_support::ChildProcess>(testing_support::ChildProcess::Options{
      .program = "/usr/sbin/nginx",
      .arguments = {"-p", p + "/", "-e", p + "/error.log", "-c", p + "/nginx.conf"},
  });
}

NginxProxy::~NginxProxy() {
  // SIGQUIT lets nginx finish open requests before it exits; prefix_ is destroyed only after the
  // wait, so its files are still there meanwhile.
  process_->signal(SIGQUIT);
  process_->wait(std::chrono::seconds(10));
}

bool NginxProxy::listensOn(int port) const { return testing_support::WaitForPort(port, std::chrono::seconds(10)); }

std::string NginxProxy::errorLog() const { return ReadFile(prefix_.path() + "/error.log") + process_->standardError(); }

std::string ExampleSiteOnLoopback(int first, int second, int proxyPort, int redirectPort) {
  std::string site = ReadFile(testing_support::SourceDir() + "/deploy/nginx/quillnest.conf");
  const std::string loopback = "127.0.0.1:";
  struct Rewrite {
    std::regex pattern;
    std::string with;
  } rewrites[] = {
      {std::regex(R"(server 127\.0\.0\.1:9001 )"), "server " + loopback + std::to_string(first) + " "},
      {std::regex(R"(server 127\.0\.0\.1:9002 )"), "server " + loopback + std::to_string(second) + " "},
      {std::regex(R"(listen 443 ssl http2;)"), "listen " + loopback + std::to_string(proxyPort) + ";"},
      {std::regex(R"(listen 80;)"), "listen " + loopback + std::to_string(redirectPort) + ";"},
      {std::regex(R"(\n *listen \[::\]:\d+[^;]*;)"), ""},
      {std::regex(R"(\n *ssl_[^;]*;)"), ""},
  };
  for (const auto& rewrite : rewrites) {
    int count = 0;
    site = ReplaceAll(site, rewrite.pattern, rewrite.with, count);
    // One pattern without a match gives up the whole site, since a half rewritten one could keep
    // TLS or the example's ports.
    if (count == 0) return "";
  }
  return site;
}

std::string Decoded(const std::string& body, bool gzipped) {
  if (!gzipped || body.empty()) return body;  // a HEAD answer has no body to inflate
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "<inflateInit2 failed>";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Only the filled part counts: 20000 inflated bytes arrive as 16384 and then 3616. Truncated
    // input ends the loop with Z_BUF_ERROR once no progress is possible.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "<not a whole gzip stream>";
}

}  // namespace deploy_test
