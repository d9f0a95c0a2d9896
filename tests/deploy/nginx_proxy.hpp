#pragma once

#include <memory>
#include <string>

#include "tests/support/process.hpp"

namespace deploy_test {

// nginx (Debian's nginx-light) as one process under a prefix of its own, serving a site file on
// loopback ports only; stopped on destruction.
class NginxProxy {
 public:
  explicit NginxProxy(const std::string& site);
  ~NginxProxy();
  NginxProxy(const NginxProxy&) = delete;
  NginxProxy& operator=(const NginxProxy&) = delete;

  // Whether it accepts connections on the port.
  bool listensOn(int port) const;
  std::string errorLog() const;

 private:
  testing_support::TempDir prefix_;
  std::unique_ptr<testing_support::ChildProcess> process_;
};

// The example site of deploy/nginx as a test can serve it: its TLS parts taken out, its upstream
// servers 127.0.0.1:9001 and 9002 moved to the given ports, its HTTPS server listening in plain HTTP
// on 127.0.0.1:proxyPort and its redirecting server on 127.0.0.1:redirectPort. Empty when the example
// no longer has the lines that this rewrites.
std::string ExampleSiteOnLoopback(int first, int second, int proxyPort, int redirectPort);

// The body after gzip: inflated when the response says Content-Encoding: gzip and has a body, else
// unchanged.
std::string Decoded(const std::string& body, bool gzipped);

}  // namespace deploy_test
