// The face-mesh exporter against a random full-size template and an
// independent NumPy model of the head model (both written by
// face_mesh_model.py at build time), the template reader's refusals, and
// the index and normal lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_face_mesh_exporter.h"

namespace {

using nimbo::FaceMesh;
using nimbo::face::reconstructor::FaceMeshExporter;
using nimbo::face::reconstructor::FaceMeshTemplate;
using nimbo::face::reconstructor::readFaceMeshTemplate;

const std::string kDir = NIMBO_FACE_MESH_DIR;
const std::string kTemplate = kDir + "/template.bin";

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string writeTemp(const std::vector<char>& bytes, const char* name) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Byte offset of array n's header in a well-formed file.
size_t arrayOffset(int n) {
  static const std::vector<std::vector<size_t>> shapes = {
      {9976, 3}, {3408, 3}, {5, 5023}, {5}, {5023, 5}, {36, 15069}, {5023, 3}, {5023, 3, 150}};
  static const size_t sizes[] = {4, 4, 4, 8, 4, 4, 4, 4};
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    size_t count = 1;
    for (size_t d : shapes[i]) count *= d;
    at += 3 + 4 * shapes[i].size() + count * sizes[i];
  }
  return at;
}

class MeshTemplate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FaceMeshExporter e;
    e.setTemplatePath(kTemplate);
    e.loadTemplate();
    ASSERT_NE(e.meshTemplate(), nullptr);
    loaded_ = new std::shared_ptr<FaceMeshTemplate>(
        std::make_shared<FaceMeshTemplate>(*e.meshTemplate()));
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  static const std::shared_ptr<FaceMeshTemplate>& loaded() { return *loaded_; }

  static std::shared_ptr<FaceMeshTemplate>* loaded_;
};

std::shared_ptr<FaceMeshTemplate>* MeshTemplate::loaded_ = nullptr;

TEST_F(MeshTemplate, LoadsFromADescriptorWithAnOffset) {
  std::vector<char> bytes(17, 'x');
  const std::vector<char> body = fileBytes(kTemplate);
  bytes.insert(bytes.end(), body.begin(), body.end());
  const std::string path = writeTemp(bytes, "offset_template.bin");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);  // the offset counts from here
  FaceMeshExporter e;
  e.setTemplateFd(fd, 12);
  e.loadTemplate();
  ASSERT_NE(e.meshTemplate(), nullptr);
  EXPECT_TRUE(*e.meshTemplate() == *loaded());
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the stream
  EXPECT_EQ(errno, EBADF);
  std::remove(path.c_str());
  EXPECT_EQ(loaded()->parents[0], -1);
  EXPECT_EQ(loaded()->parents[2], 1);
  EXPECT_EQ(loaded()->triangles[1], 1);
}

TEST_F(MeshTemplate, BrokenFilesAreRefusedWhole) {
  const std::vector<char> good = fileBytes(kTemplate);
  struct Case {
    const char* what;
    std::vector<char> bytes;
    const char* message;  // exact, when given
  };
  std::vector<Case> cases;
  const auto mutated = [&](const char* what, size_t at, std::vector<char> with, const char* msg) {
    std::vector<char> b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
    cases.push_back({what, b, msg});
  };
  mutated("first tag <f", 1, {'f'}, "Can not read data from file. Wrong element data type.");
  mutated("third array of three dimensions", arrayOffset(2) + 2, {3},
          "Can not read data from file. Wrong dimension.");
  mutated("wrong dimension", arrayOffset(6) + 3, {2, 0, 0, 0}, nullptr);
  mutated("index 5023", arrayOffset(0) + 3 + 8 + 4 * 7, {char(0xa0), 0x13, 0, 0}, nullptr);
  mutated("negative index", arrayOffset(1) + 3 + 8, {-1, -1, -1, -1}, nullptr);
  mutated("parent 3 for joint 2", arrayOffset(3) + 3 + 4 + 8 * 2, {3, 0, 0, 0, 0, 0, 0, 0}, nullptr);
  mutated("root parent 5", arrayOffset(3) + 3 + 4, {5, 0, 0, 0, 0, 0, 0, 0}, nullptr);
  cases.push_back({"cut short", std::vector<char>(good.begin(), good.end() - 1), nullptr});
  cases.push_back({"cut in a header", std::vector<char>(good.begin(), good.begin() + static_cast<long>(arrayOffset(4)) + 5), nullptr});
  cases.push_back({"empty", {}, nullptr});

  for (const Case& c : cases) {
    const std::string path = writeTemp(c.bytes, "broken_template.bin");
    FaceMeshExporter e;
    e.setTemplatePath(path);
    try {
      e.loadTemplate();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& err) {
      if (c.message != nullptr) {
        EXPECT_STREQ(err.what(), c.message) << c.what;
      }
    }
    EXPECT_EQ(e.meshTemplate(), nullptr) << c.what;
    std::remove(path.c_str());
  }

  // Bytes after the eighth array are ignored.
  std::vector<char> longer = good;
  longer.insert(longer.end(), {'j', 'u', 'n', 'k'});
  const std::string path = writeTemp(longer, "long_template.bin");
  FaceMeshExporter e;
  e.setTemplatePath(path);
  EXPECT_NO_THROW(e.loadTemplate());
  std::remove(path.c_str());
}

TEST(MeshTemplateSource, MissingFileBadDescriptorAndNoSource) {
  FaceMeshExporter missing;
  missing.setTemplatePath("/nonexistent/face.bin");
  try {
    missing.loadTemplate();
    FAIL() << "opened";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Fail to open face-mesh-template file: /nonexistent/face.bin");
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[1]);
  close(pipeFds[0]);
  FaceMeshExporter badFd;
  badFd.setTemplateFd(pipeFds[0], 0);
  EXPECT_THROW(badFd.loadTemplate(), std::invalid_argument);

  FaceMeshExporter none;
  none.loadTemplate();
  EXPECT_EQ(none.meshTemplate(), nullptr);
  FaceMesh mesh;
  const std::vector<float> zeros(156, 0.0f);
  none.exportMesh(zeros.data(), zeros.data() + 100, zeros.data() + 150, mesh);
  EXPECT_TRUE(mesh.vertices.empty());
}

TEST_F(MeshTemplate, ZeroCoefficientsGiveTheMeanHead) {
  const std::vector<float> zeros(156, 0.0f);
  for (bool rightHand : {true, false}) {
    FaceMeshExporter e;
    e.setMeshTemplate(loaded());
    e.setVerticesRightHand(rightHand);
    FaceMesh mesh;
    e.exportMesh(zeros.data(), zeros.data() + 100, zeros.data() + 150, mesh);
    ASSERT_EQ(mesh.vertices.size(), 15069u);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      const float expected = loaded()->meanVertices[i] * ((!rightHand && i % 3 == 2) ? -1.0f : 1.0f);
      ASSERT_NEAR(mesh.vertices[i], expected, 1e-4f * std::max(1.0f, std::abs(expected))) << i;
    }
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(mesh.normals.empty());
  }
}

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  return std::vector<double>(std::istream_iterator<double>(in), std::istream_iterator<double>());
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_LE(std::abs(got[i] - want[i]), 1e-4 * std::max(1.0, std::abs(want[i])))
        << what << " " << i << ": " << got[i] << " vs " << want[i];
  }
}

TEST_F(MeshTemplate, AgreesWithTheNumPyModel) {
  std::ifstream in(kDir + "/cases.txt");
  ASSERT_TRUE(in);
  std::string inputs, vertices, normals;
  int cases = 0;
  while (std::getline(in, inputs) && std::getline(in, vertices) && std::getline(in, normals)) {
    const std::vector<double> x = numbers(inputs);
    ASSERT_EQ(x.size(), 156u);
    const std::vector<float> xf(x.begin(), x.end());
    FaceMeshExporter e;
    e.setMeshTemplate(loaded());
    e.setExportNormals(true);
    FaceMesh mesh;
    e.exportMesh(xf.data(), xf.data() + 100, xf.data() + 150, mesh);
    expectClose(mesh.vertices, numbers(vertices), "vertices");
    expectClose(mesh.normals, numbers(normals), "normals");

    // Normals alone: the vertices are posed for them but not exported.
    FaceMeshExporter alone;
    alone.setMeshTemplate(loaded());
    alone.setExportVertices(false);
    alone.setExportNormals(true);
    FaceMesh only;
    alone.exportMesh(xf.data(), xf.data() + 100, xf.data() + 150, only);
    EXPECT_TRUE(only.vertices.empty());
    EXPECT_EQ(only.normals, mesh.normals);

    // The left-handed winding flips every normal.
    FaceMeshExporter left;
    left.setMeshTemplate(loaded());
    left.setExportNormals(true);
    left.setNormalsRightHand(false);
    FaceMesh flipped;
    left.exportMesh(xf.data(), xf.data() + 100, xf.data() + 150, flipped);
    ASSERT_EQ(flipped.normals.size(), mesh.normals.size());
    for (size_t i = 0; i < mesh.normals.size(); ++i) {
      ASSERT_NEAR(flipped.normals[i], -mesh.normals[i], 1e-5f) << i;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 3);
}

TEST(MeshIndices, LinesOfATriangle) {
  auto t = std::make_shared<FaceMeshTemplate>();
  t->triangles[0] = 4;
  t->triangles[1] = 7;
  t->triangles[2] = 9;
  FaceMeshExporter e;
  e.setMeshTemplate(t);
  e.setExportVertices(false);
  e.setExportIndices(true);
  e.setLineIndices(true);
  FaceMesh mesh;
  const std::vector<float> zeros(156, 0.0f);
  e.exportMesh(zeros.data(), zeros.data() + 100, zeros.data() + 150, mesh);
  ASSERT_EQ(mesh.indices.size(), 59856u);
  EXPECT_EQ(std::vector<int32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
            (std::vector<int32_t>{4, 7, 7, 9, 9, 4}));
  EXPECT_TRUE(mesh.vertices.empty());

  e.setLineIndices(false);
  FaceMesh plain;
  e.exportMesh(zeros.data(), zeros.data() + 100, zeros.data() + 150, plain);
  ASSERT_EQ(plain.indices.size(), 29928u);
  EXPECT_EQ(plain.indices[2], 9);
}

TEST_F(MeshTemplate, PartialTrianglesServeNormalsOnlyWithIndexExport) {
  std::vector<float> x(156, 0.0f);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(static_cast<float>(i));
  const auto run = [&](bool indices, bool partial) {
    FaceMeshExporter e;
    e.setMeshTemplate(loaded());
    e.setExportNormals(true);
    e.setExportIndices(indices);
    e.setPartialIndices(partial);
    FaceMesh mesh;
    e.exportMesh(x.data(), x.data() + 100, x.data() + 150, mesh);
    return mesh;
  };
  const FaceMesh full = run(false, false);
  const FaceMesh partialOnly = run(false, true);
  EXPECT_EQ(partialOnly.normals, full.normals);
  EXPECT_TRUE(partialOnly.indices.empty());
  EXPECT_EQ(full.normals.size(), 15069u);

  const FaceMesh partial = run(true, true);
  const auto& list = loaded()->partialTriangles;
  EXPECT_EQ(partial.indices, std::vector<int32_t>(list.begin(), list.end()));
  const int32_t largest = *std::max_element(list.begin(), list.end());
  ASSERT_EQ(partial.normals.size(), 3 * static_cast<size_t>(largest + 1));
  const std::set<int32_t> used(list.begin(), list.end());
  for (int32_t v = 0; v <= largest; ++v) {
    const float* n = &partial.normals[3 * static_cast<size_t>(v)];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (used.count(v) == 0) {
      EXPECT_EQ(length, 0.0f) << v;
    } else {
      EXPECT_NEAR(length, 1.0f, 1e-4f) << v;
    }
  }
  EXPECT_NE(partial.normals, std::vector<float>(full.normals.begin(),
                                                full.normals.begin() + partial.normals.size()));
}

// A template file of the given shape: every array's header, then its values
// from `value` (index, running count within the array).
std::vector<char> smallTemplate(const nimbo::face::reconstructor::FaceMeshShape& m) {
  struct Array {
    char tag;
    std::vector<int32_t> dims;
    size_t size;
  };
  const int v = m.vertices;
  const Array arrays[8] = {{'i', {m.triangles, 3}, 4}, {'i', {m.partialTriangles, 3}, 4}, {'f', {5, v}, 4},
                           {'q', {5}, 8},               {'f', {v, 5}, 4},  {'f', {36, 3 * v}, 4},
                           {'f', {v, 3}, 4},            {'f', {v, 3, 150}, 4}};
  std::vector<char> out;
  for (int a = 0; a < 8; ++a) {
    out.insert(out.end(), {'<', arrays[a].tag, static_cast<char>(arrays[a].dims.size())});
    size_t count = 1;
    for (int32_t d : arrays[a].dims) {
      const char* b = reinterpret_cast<const char*>(&d);
      out.insert(out.end(), b, b + 4);
      count *= static_cast<size_t>(d);
    }
    for (size_t i = 0; i < count; ++i) {
      if (a <= 1) {  // triangle corners: vertex numbers
        const int32_t corner = static_cast<int32_t>(i % static_cast<size_t>(v));
        const char* b = reinterpret_cast<const char*>(&corner);
        out.insert(out.end(), b, b + 4);
      } else if (a == 3) {  // parents: -1, then each joint under the one before
        const int64_t parent = static_cast<int64_t>(i) - 1;
        const char* b = reinterpret_cast<const char*>(&parent);
        out.insert(out.end(), b, b + 8);
      } else {
        const float value = 0.01f * static_cast<float>(i % 7);
        const char* b = reinterpret_cast<const char*>(&value);
        out.insert(out.end(), b, b + 4);
      }
    }
  }
  return out;
}

// A model of another shape is read and meshed when it is asked for, and
// refused where the library's own is expected (and the other way round).
TEST(MeshTemplateReader, OtherShapesOnlyWhenAskedFor) {
  const nimbo::face::reconstructor::FaceMeshShape small{4, 2, 1};
  std::vector<char> bytes = smallTemplate(small);
  std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(f, nullptr);
  const auto t = readFaceMeshTemplate(f, small);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->shape, small);
  EXPECT_EQ(t->meanVertices.size(), 12u);
  EXPECT_EQ(t->parents[3], 2);
  FaceMeshExporter e;
  e.setMeshTemplate(t);
  e.setExportIndices(true);
  e.setExportNormals(true);
  FaceMesh mesh;
  const std::vector<float> x(156, 0.1f);
  e.exportMesh(x.data(), x.data() + 100, x.data() + 150, mesh);
  EXPECT_EQ(mesh.vertices.size(), 12u);
  EXPECT_EQ(mesh.indices, t->triangles);
  EXPECT_LE(mesh.normals.size(), 12u);

  std::rewind(f);
  try {
    readFaceMeshTemplate(f);
    ADD_FAILURE() << "a small model passed for the library's";
  } catch (const std::invalid_argument& err) {
    EXPECT_STREQ(err.what(), "Can not read data from file. Wrong dimension size in array 0.");
  }
  std::fclose(f);
  const std::vector<char> full = fileBytes(kTemplate);
  f = fmemopen(const_cast<char*>(full.data()), full.size(), "rb");
  EXPECT_THROW(readFaceMeshTemplate(f, small), std::invalid_argument);
  std::fclose(f);
}

TEST(MeshTemplateReader, ReadsFromAnyStream) {
  const std::vector<char> bytes = fileBytes(kTemplate);
  std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  ASSERT_NE(f, nullptr);
  const auto t = readFaceMeshTemplate(f);
  std::fclose(f);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parents[4], 1);
}

}  // namespace
