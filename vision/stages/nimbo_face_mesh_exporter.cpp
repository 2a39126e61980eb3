#include "nimbo_face_mesh_exporter.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <unistd.h>

namespace nimbo::face::reconstructor {

static_assert(std::endian::native == std::endian::little,
              "template values are read straight into memory");

namespace {

using T = FaceMeshTemplate;

constexpr float kSmallestNormal = 1.1754944e-38f;

const char kWrongType[] = "Can not read data from file. Wrong element data type.";
const char kWrongDimension[] = "Can not read data from file. Wrong dimension.";

struct ArrayLayout {
  char tag;
  std::vector<int32_t> shape;
};

// The eight arrays of a template of this shape, in file order.
std::array<ArrayLayout, 8> layouts(const FaceMeshShape& s) {
  return {{
      {'i', {s.triangles, 3}},
      {'i', {s.partialTriangles, 3}},
      {'f', {T::kJoints, s.vertices}},
      {'q', {T::kJoints}},
      {'f', {s.vertices, T::kJoints}},
      {'f', {T::kPoseFeatures, 3 * s.vertices}},
      {'f', {s.vertices, 3}},
      {'f', {s.vertices, 3, T::kCoefficients}},
  }};
}

[[noreturn]] void fail(const std::string& what, int array) {
  throw std::invalid_argument("Can not read data from file. " + what + " in array " +
                              std::to_string(array) + ".");
}

void readArray(std::FILE* stream, const std::array<ArrayLayout, 8>& all, int n, void* into, size_t bytes) {
  const ArrayLayout& layout = all[static_cast<size_t>(n)];
  char tag[2];
  if (std::fread(tag, 1, 2, stream) != 2) fail("File ends early", n);
  if (tag[0] != '<' || tag[1] != layout.tag) throw std::invalid_argument(kWrongType);
  unsigned char count = 0;
  if (std::fread(&count, 1, 1, stream) != 1) fail("File ends early", n);
  if (count != layout.shape.size()) throw std::invalid_argument(kWrongDimension);
  for (size_t d = 0; d < count; ++d) {
    int32_t dim = 0;
    if (std::fread(&dim, sizeof dim, 1, stream) != 1) fail("File ends early", n);
    if (dim != layout.shape[d]) fail("Wrong dimension size", n);
  }
  if (bytes != 0 && std::fread(into, 1, bytes, stream) != bytes) fail("File ends early", n);
}

void normalise(double* v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length < kSmallestNormal) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  const double inverse = 1.0 / length;
  v[0] *= inverse;
  v[1] *= inverse;
  v[2] *= inverse;
}

void rodrigues(const std::array<float, 3>& r, std::array<float, 9>& m) {
  const float theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (theta <= kSmallestNormal) {
    m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return;
  }
  const float kx = r[0] / theta, ky = r[1] / theta, kz = r[2] / theta;
  const float c = std::cos(theta), s = std::sin(theta), t = 1.0f - c;
  m = {kx * kx * t + c,      kx * ky * t - s * kz, kx * kz * t + s * ky,
       kx * ky * t + s * kz, ky * ky * t + c,      ky * kz * t - s * kx,
       kx * kz * t - s * ky, ky * kz * t + s * kx, kz * kz * t + c};
}

// c = a × b for 4 × 4 row-major matrices.
void multiply4(const std::array<float, 16>& a, const std::array<float, 16>& b,
               std::array<float, 16>& c) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
      c[i * 4 + j] = sum;
    }
  }
}

template <class V>
size_t bytesOf(const V& v) {
  return v.size() * sizeof(typename V::value_type);
}

}  // namespace

FaceMeshTemplate::FaceMeshTemplate(const FaceMeshShape& s)
    : shape(s),
      triangles(3 * static_cast<size_t>(s.triangles)),
      partialTriangles(3 * static_cast<size_t>(s.partialTriangles)),
      jointRegressor(static_cast<size_t>(kJoints) * static_cast<size_t>(s.vertices)),
      skinningWeights(static_cast<size_t>(s.vertices) * kJoints),
      poseBasis(static_cast<size_t>(kPoseFeatures) * 3 * static_cast<size_t>(s.vertices)),
      meanVertices(3 * static_cast<size_t>(s.vertices)),
      shapeBasis(3 * static_cast<size_t>(s.vertices) * kCoefficients) {}

std::shared_ptr<FaceMeshTemplate> readFaceMeshTemplate(std::FILE* stream, const FaceMeshShape& shape) {
  if (shape.vertices < 1 || shape.triangles < 0 || shape.partialTriangles < 0) {
    throw std::invalid_argument("Can not read data from file. Invalid model shape.");
  }
  const std::array<ArrayLayout, 8> all = layouts(shape);
  auto t = std::make_shared<FaceMeshTemplate>(shape);
  readArray(stream, all, 0, t->triangles.data(), bytesOf(t->triangles));
  readArray(stream, all, 1, t->partialTriangles.data(), bytesOf(t->partialTriangles));
  readArray(stream, all, 2, t->jointRegressor.data(), bytesOf(t->jointRegressor));
  readArray(stream, all, 3, t->parents.data(), sizeof t->parents);
  readArray(stream, all, 4, t->skinningWeights.data(), bytesOf(t->skinningWeights));
  readArray(stream, all, 5, t->poseBasis.data(), bytesOf(t->poseBasis));
  readArray(stream, all, 6, t->meanVertices.data(), bytesOf(t->meanVertices));
  readArray(stream, all, 7, t->shapeBasis.data(), bytesOf(t->shapeBasis));

  // Indices and parent links are used to index the vertex and joint arrays.
  for (int32_t v : t->triangles) {
    if (v < 0 || v >= shape.vertices) fail("Triangle index out of range", 0);
  }
  for (int32_t v : t->partialTriangles) {
    if (v < 0 || v >= shape.vertices) fail("Triangle index out of range", 1);
  }
  if (t->parents[0] >= T::kJoints) fail("Invalid parent joint", 3);
  for (int j = 1; j < T::kJoints; ++j) {
    if (t->parents[j] < 0 || t->parents[j] >= j) fail("Invalid parent joint", 3);
  }
  return t;
}

FaceMeshExporter::FaceMeshExporter() = default;

FaceMeshExporter::~FaceMeshExporter() = default;

void FaceMeshExporter::computeNormals(const std::vector<float>& vertices, const int32_t* triangles,
                                      size_t count, std::vector<float>& normals) {
  // The running sums are kept in double: a sum of nearly opposite normals
  // loses most of its float digits before it is renormalised.
  runningNormals_.clear();
  for (size_t t = 0; t < count; ++t) {
    const int32_t idx[3] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    for (int32_t i : idx) {
      const size_t needed = 3 * (static_cast<size_t>(i) + 1);
      if (runningNormals_.size() < needed) runningNormals_.resize(needed, 0.0);
    }
    const float* v0 = &vertices[3 * static_cast<size_t>(idx[0])];
    const float* v1 = &vertices[3 * static_cast<size_t>(idx[1])];
    const float* v2 = &vertices[3 * static_cast<size_t>(idx[2])];
    double a[3] = {double(v1[0]) - v0[0], double(v1[1]) - v0[1], double(v1[2]) - v0[2]};
    double b[3] = {double(v2[0]) - v0[0], double(v2[1]) - v0[1], double(v2[2]) - v0[2]};
    if (!normalsRightHand_) std::swap(a, b);
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    normalise(n);
    for (int32_t i : idx) {
      double* vn = &runningNormals_[3 * static_cast<size_t>(i)];
      vn[0] += n[0];
      vn[1] += n[1];
      vn[2] += n[2];
      normalise(vn);
    }
  }
  normals.assign(runningNormals_.begin(), runningNormals_.end());
}

void FaceMeshExporter::exportMesh(const float* shape, const float* expression,
                                  const float* rotations, FaceMesh& mesh) {
  const FaceMeshTemplate* t = meshTemplate_.get();
  if (t == nullptr) return;

  std::vector<float>* vertices = nullptr;
  if (exportVertices_) {
    poseVertices(shape, expression, rotations, mesh.vertices);
    vertices = &mesh.vertices;
  } else if (exportNormals_) {
    // Normals need the posed vertices even when they are not exported.
    poseVertices(shape, expression, rotations, posedScratch_);
    vertices = &posedScratch_;
  }

  const bool partial = exportIndices_ && partialIndices_;
  const int32_t* triangles = partial ? t->partialTriangles.data() : t->triangles.data();
  const size_t count = static_cast<size_t>(partial ? t->shape.partialTriangles : t->shape.triangles);
  if (exportIndices_) {
    mesh.indices.clear();
    if (lineIndices_) {
      mesh.indices.reserve(count * 6);
      for (size_t i = 0; i < count; ++i) {
        const int32_t a = triangles[3 * i], b = triangles[3 * i + 1], c = triangles[3 * i + 2];
        mesh.indices.insert(mesh.indices.end(), {a, b, b, c, c, a});
      }
    } else {
      mesh.indices.assign(triangles, triangles + 3 * count);
    }
  }
  if (exportNormals_) computeNormals(*vertices, triangles, count, mesh.normals);
}

void FaceMeshExporter::loadTemplate() {
  if (templateFd_ != -1) {
    meshTemplate_.reset();
    const int fd = templateFd_;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
      const int error = errno;
      close(fd);  // the descriptor was handed over to be read and closed
      throw std::invalid_argument("Fail to read face-mesh-template descriptor " +
                                  std::to_string(fd) + ": " + std::strerror(error));
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(stream, &std::fclose);
    if (std::fseek(stream, templateFdOffset_, SEEK_CUR) != 0) {
      throw std::invalid_argument("Fail to read face-mesh-template descriptor " +
                                  std::to_string(fd) + ": cannot seek to the offset");
    }
    meshTemplate_ = readFaceMeshTemplate(stream);
  } else if (!templatePath_.empty()) {
    meshTemplate_.reset();
    std::FILE* stream = std::fopen(templatePath_.c_str(), "rb");
    if (stream == nullptr) {
      throw std::invalid_argument("Fail to open face-mesh-template file: " + templatePath_);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(stream, &std::fclose);
    meshTemplate_ = readFaceMeshTemplate(stream);
  }
}

void FaceMeshExporter::poseVertices(const float* shape, const float* expression,
                                    const float* rotations, std::vector<float>& out) {
  const FaceMeshTemplate& t = *meshTemplate_;
  for (int k = 0; k < 100; ++k) coefficients_[k] = shape[k];
  for (int k = 0; k < 50; ++k) coefficients_[100 + k] = expression[k];

  const int vertices = t.shape.vertices;
  const int coordinates = t.coordinates();

  // Shaping.
  out.resize(static_cast<size_t>(coordinates));
  for (int i = 0; i < coordinates; ++i) {
    const float* basis = &t.shapeBasis[static_cast<size_t>(i) * T::kCoefficients];
    // Eight independent partial sums let the compiler use vector lanes.
    float lanes[8] = {};
    int k = 0;
    for (; k + 8 <= T::kCoefficients; k += 8) {
      for (int l = 0; l < 8; ++l) lanes[l] += coefficients_[k + l] * basis[k + l];
    }
    float p = 0.0f;
    for (; k < T::kCoefficients; ++k) p += coefficients_[k] * basis[k];
    for (float lane : lanes) p += lane;
    out[i] = t.meanVertices[i] + p;
  }

  // Joints from the shaped vertices, before pose correction.
  for (int j = 0; j < T::kJoints; ++j) {
    const float* weights = &t.jointRegressor[static_cast<size_t>(j) * static_cast<size_t>(vertices)];
    float sum[3] = {0, 0, 0};
    for (int v = 0; v < vertices; ++v) {
      for (int c = 0; c < 3; ++c) sum[c] += weights[v] * out[3 * v + c];
    }
    joints_[j] = {sum[0], sum[1], sum[2]};
  }

  for (auto& r : rotationVectors_) r = {0, 0, 0};
  rotationVectors_[0] = {rotations[0], rotations[1], rotations[2]};
  rotationVectors_[2] = {rotations[3], rotations[4], rotations[5]};
  for (int j = 0; j < T::kJoints; ++j) rodrigues(rotationVectors_[j], rotations_[j]);

  // Pose correction from R − I of joints 1 to 4.
  float features[T::kPoseFeatures];
  for (int j = 1; j < T::kJoints; ++j) {
    for (int e = 0; e < 9; ++e) {
      features[(j - 1) * 9 + e] = rotations_[j][e] - ((e % 4 == 0) ? 1.0f : 0.0f);
    }
  }
  for (int k = 0; k < T::kPoseFeatures; ++k) {
    const float f = features[k];
    const float* basis = &t.poseBasis[static_cast<size_t>(k) * static_cast<size_t>(coordinates)];
    for (int i = 0; i < coordinates; ++i) out[i] += f * basis[i];
  }

  // Forward kinematics.
  std::array<float, 16> local{};
  for (int j = 0; j < T::kJoints; ++j) {
    const int64_t parent = t.parents[j];
    const std::array<float, 9>& r = rotations_[j];
    local = {r[0], r[1], r[2], joints_[j][0], r[3], r[4], r[5], joints_[j][1],
             r[6], r[7], r[8], joints_[j][2], 0,    0,    0,    1};
    if (parent >= 0) {
      for (int c = 0; c < 3; ++c) local[c * 4 + 3] -= joints_[parent][c];
    }
    if (j == 0) {
      transforms_[0] = local;
    } else {
      multiply4(transforms_[parent], local, transforms_[j]);
    }
  }
  for (int j = 0; j < T::kJoints; ++j) {
    std::array<float, 16>& g = transforms_[j];
    for (int row = 0; row < 3; ++row) {
      g[row * 4 + 3] -= g[row * 4 + 0] * joints_[j][0] + g[row * 4 + 1] * joints_[j][1] +
                        g[row * 4 + 2] * joints_[j][2];
    }
  }

  // Linear blend skinning.
  const float zSign = verticesRightHand_ ? 1.0f : -1.0f;
  for (int v = 0; v < vertices; ++v) {
    float blend[12] = {};
    const float* w = &t.skinningWeights[static_cast<size_t>(v) * T::kJoints];
    for (int j = 0; j < T::kJoints; ++j) {
      for (int e = 0; e < 12; ++e) blend[e] += w[j] * transforms_[j][e];
    }
    float* p = &out[3 * static_cast<size_t>(v)];
    const float x = p[0], y = p[1], z = p[2];
    p[0] = blend[0] * x + blend[1] * y + blend[2] * z + blend[3];
    p[1] = blend[4] * x + blend[5] * y + blend[6] * z + blend[7];
    p[2] = (blend[8] * x + blend[9] * y + blend[10] * z + blend[11]) * zSign;
  }
}

}  // namespace nimbo::face::reconstructor
