// Face-mesh template files through the reader and the exporter. The files
// are of a small model (8 vertices, 6 triangles, 2 partial triangles): the
// same reader and exporter code as for the library's model, whose arrays
// hold 12 MB, at thousands of inputs a second. The first input byte picks
// how many well-formed arrays (zero values) come first, so that mutated
// bytes reach every array's header and values, not only the first; the rest
// of the input follows them. Any file is either read whole or refused with
// an error; nothing crashes and no sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "nimbo_face_mesh_exporter.h"

namespace {

using nimbo::face::reconstructor::FaceMeshShape;

const FaceMeshShape kShape{8, 6, 2};

// The eight arrays' headers with zero values, one buffer per count.
const std::vector<std::vector<uint8_t>>& wellFormedArrays() {
  static const std::vector<std::vector<uint8_t>> arrays = [] {
    struct Layout {
      char tag;
      std::vector<int32_t> shape;
      size_t size;
    };
    const int32_t v = kShape.vertices;
    const Layout layouts[8] = {{'i', {kShape.triangles, 3}, 4}, {'i', {kShape.partialTriangles, 3}, 4},
                               {'f', {5, v}, 4},               {'q', {5}, 8},
                               {'f', {v, 5}, 4},               {'f', {36, 3 * v}, 4},
                               {'f', {v, 3}, 4},               {'f', {v, 3, 150}, 4}};
    std::vector<std::vector<uint8_t>> out;
    for (const Layout& l : layouts) {
      std::vector<uint8_t> a = {'<', static_cast<uint8_t>(l.tag), static_cast<uint8_t>(l.shape.size())};
      size_t count = 1;
      for (int32_t d : l.shape) {
        uint8_t b[4];
        std::memcpy(b, &d, 4);
        a.insert(a.end(), b, b + 4);
        count *= static_cast<size_t>(d);
      }
      a.resize(a.size() + count * l.size, 0);
      out.push_back(std::move(a));
    }
    return out;
  }();
  return arrays;
}

struct Segments {
  std::vector<const std::vector<uint8_t>*> prefix;
  const uint8_t* data;
  size_t size;
  size_t part = 0;
  size_t at = 0;
};

ssize_t readSegments(void* cookie, char* buffer, size_t size) {
  auto* s = static_cast<Segments*>(cookie);
  size_t done = 0;
  while (done < size) {
    const uint8_t* base;
    size_t length;
    if (s->part < s->prefix.size()) {
      base = s->prefix[s->part]->data();
      length = s->prefix[s->part]->size();
    } else if (s->part == s->prefix.size()) {
      base = s->data;
      length = s->size;
    } else {
      break;
    }
    const size_t n = std::min(size - done, length - s->at);
    std::memcpy(buffer + done, base + s->at, n);
    done += n;
    s->at += n;
    if (s->at == length) {
      ++s->part;
      s->at = 0;
    }
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Segments segments{{}, data + 1, size - 1};
  for (size_t i = 0; i < data[0] % 9u; ++i) segments.prefix.push_back(&wellFormedArrays()[i]);
  cookie_io_functions_t io{};
  io.read = &readSegments;
  std::FILE* stream = fopencookie(&segments, "rb", io);
  if (stream == nullptr) return 0;
  try {
    const auto t = nimbo::face::reconstructor::readFaceMeshTemplate(stream, kShape);
    nimbo::face::reconstructor::FaceMeshExporter exporter;
    exporter.setMeshTemplate(t);
    exporter.setExportIndices(true);
    exporter.setExportNormals(true);
    exporter.setLineIndices(data[0] & 0x10);
    exporter.setPartialIndices(data[0] & 0x20);
    const std::vector<float> coefficients(156, 0.1f);
    nimbo::FaceMesh mesh;
    exporter.exportMesh(coefficients.data(), coefficients.data() + 100, coefficients.data() + 150,
                        mesh);
  } catch (const std::exception&) {
    // A refused file: the stage's init fails with this error.
  }
  std::fclose(stream);
  return 0;
}
