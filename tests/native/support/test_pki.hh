#pragma once
// A CA of the tests and a server certificate for 127.0.0.1 and localhost signed by it, made
// with openssl: what a local HTTPS server shows a client that trusts only that CA.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/native/support/machine_tools.hh"
#include "tests/native/support/scratch_files.hh"

namespace host::testing {

struct TestPki {
  std::filesystem::path ca_cert, server_cert, server_key;

  // Made once per test program.
  static const TestPki& get() {
    static const TestPki pki = [] {
      static ScratchDir dir;  // lives as long as the program
      TestPki made;
      const std::filesystem::path& d = dir.path();
      made.ca_cert = d / "ca.crt";
      made.server_cert = d / "server.crt";
      made.server_key = d / "server.key";
      const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
      auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
      };
      run_tool("/usr/bin/openssl",
               with({"req", "-x509"},
                    with(ec, {"-keyout", (d / "ca.key").string(), "-out", made.ca_cert.string(), "-days", "2", "-subj",
                              "/CN=Tilvex Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"})));
      run_tool("/usr/bin/openssl", with({"req"}, with(ec, {"-keyout", made.server_key.string(), "-out",
                                                           (d / "server.csr").string(), "-subj", "/CN=localhost"})));
      write_file(d / "server.ext",
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
      run_tool("/usr/bin/openssl", {"x509", "-req", "-in", (d / "server.csr").string(), "-CA", made.ca_cert.string(),
                                    "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out",
                                    made.server_cert.string(), "-days", "2", "-extfile", (d / "server.ext").string()});
      return made;
    }();
    return pki;
  }
};

}  // namespace host::testing
