// SPDX-License-Identifier: BSD-2-Clause
// Walks one disc or disk image through the image readers and prints what
// they report, one JSON object a line: {"volume"}, {"path"} for each file
// or folder, {"problem"}, and last {"bytes_read"}. The image tests compare
// it with the peers' listings.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "images/image.hpp"
#include "platform/file.hpp"

namespace {

using namespace taloris;

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

class Printer final : public images::ImageVisitor {
 public:
  void OnVolume(const images::VolumeFacts& v) override {
    std::printf("{\"volume\": %s, \"index\": %u, \"partition\": %u, \"label\": %s, \"size\": %llu}\n",
                Quoted(images::ImageKindName(v.kind)).c_str(), v.index, v.partition, Quoted(v.label).c_str(),
                static_cast<unsigned long long>(v.size));
  }
  void OnFile(const images::ImageFile& file) override {
    std::printf("{\"path\": %s, \"dir\": %s, \"size\": %llu, \"extents\": %zu}\n", Quoted(file.path).c_str(),
                file.folder ? "true" : "false", static_cast<unsigned long long>(file.size), file.extents.size());
  }
  void OnProblem(const images::ImageFile& place, std::string_view reason) override {
    std::printf("{\"problem\": %s, \"path\": %s}\n", Quoted(reason).c_str(), Quoted(place.path).c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: taloris_image_walk IMAGE\n");
    return 2;
  }
  platform::FileBackend& backend = platform::PosixFileBackend();
  platform::FileHandle handle = platform::kNoFile;
  std::uint64_t size = 0;
  if (backend.Open(argv[1], platform::ReadOnlyOpenFlags(), handle) != 0 || backend.Size(handle, size) != 0) {
    std::fprintf(stderr, "taloris_image_walk: %s: cannot open\n", argv[1]);
    return 2;
  }
  images::ImageReader image(backend, handle, size);
  images::ImageSource source;
  std::uint64_t bytesRead = 0;
  if (images::RecogniseImage(image, source)) {
    Printer printer;
    images::WalkImage(source, printer, &bytesRead);
  }
  std::printf("{\"bytes_read\": %llu, \"recognised\": %s}\n",
              static_cast<unsigned long long>(bytesRead + image.BytesRead()),
              source.backend != nullptr ? "true" : "false");
  backend.Close(handle);
  return 0;
}
