// What the host may ask about its own installed package.
//
// Thread: called on the frame loop; an implementation answers on the calling thread.
// A failure of the platform is thrown (std::exception); callers decide what to catch.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace eh::engine {

class PackageInfo {
 public:
  virtual ~PackageInfo() = default;

  // "id": the package name; "version": the version name; "versionCode": the version code
  // in decimal; "name": the application's display label. Any other key (compared with
  // case) names an entry of the application's meta-data. nullopt when there is none.
  virtual std::optional<std::string> Value(const std::string& key) = 0;
  // The encoded bytes of the package's first signing certificate, nullopt when unsigned.
  virtual std::optional<std::string> SigningCertificate() = 0;
  // The names of every installed package, in the platform's order and spelling.
  virtual std::vector<std::string> InstalledPackages() = 0;
};

}  // namespace eh::engine
