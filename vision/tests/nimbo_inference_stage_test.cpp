// Model loading of the inference stage: where the model comes from, the
// enciphered forms, the thread option, the interpreter list, and models that
// cannot be used.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_detector_model.h"
#include "nimbo_inference_stage.h"
#include "nimbo_model_cipher.h"
#include "nimbo_pipeline_graph.h"
#include "nimbo_seer.h"
#include "nimbo_seer_builder.h"

namespace {

using nimbo::InferenceStage;
using nimbo::ModelSource;
using nimbo::StageOptions;

// A stage with the model machinery only, reaching what derived stages reach.
class ProbeInference : public InferenceStage {
 public:
  ProbeInference() : InferenceStage("Probe") {}
  using InferenceStage::interpreters;
  using InferenceStage::invoke;
};

// input [1, 2, 2, 3] plus a constant.
std::vector<uint8_t> tinyModel() {
  // ADD broadcasts the three constants over the last dimension, so channels 0, 1 and 2 gain 1, 2
  // and 3. An input of all ones therefore gives 2, 3, 4 at each pixel, which
  // EnsureInterpretersResizesTheList relies on.
  tflite_testing::ModelSpec s;
  const int in = s.AddTensor({"in", {1, 2, 2, 3}});
  tflite_testing::TensorSpec c{"c", {3}};
  // Values stored in the tensor make it a constant of the model, which is why it is missing from
  // the inputs below.
  c.data = {1.0f, 2.0f, 3.0f};
  const int ct = s.AddTensor(c);
  const int out = s.AddTensor({"out", {1, 2, 2, 3}});
  s.ops.push_back(tflite_testing::OpSpec{"ADD", {in, ct}, {out}});
  s.inputs = {in};
  s.outputs = {out};
  return tflite_testing::BuildModel(s);
}

// Opening the stream truncates an existing file, so a loop can reuse one name for different
// models. The stream closes on return, before a stage opens the file.
void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ModelSource bytesSource(std::vector<uint8_t> bytes) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = std::move(bytes);
  return s;
}

// A fresh directory that is also the current directory while it lives.
class InTempDir : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time in separate directories,
  // and remove_all clears what an aborted run may have left under the same name. The old current
  // directory has to be saved before the switch, since TearDown goes back to it.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("nimbo_inference_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaving comes before removing: otherwise the process would stand in a deleted directory and
    // the next SetUp could not read its current path.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

using InferenceLoad = InTempDir;

TEST_F(InferenceLoad, ModelPathIsJoinedToTheRoot) {
  writeFile(dir_ / "models/faces/face.tflite", tinyModel());
  ProbeInference joined;
  // Both parts are relative, so the file is found as models/faces/face.tflite below the current
  // directory, which is dir_.
  joined.init({{"model_path", "face.tflite"}, {"models_root_path", "models/faces"}}, nullptr);
  EXPECT_EQ(joined.interpreterCount(), 1u);

  // Without a root the path is taken from the current directory.
  ProbeInference alone;
  // At this point the file exists only under models/faces, so the bare name finds nothing. Once a
  // copy is written to dir_ the same options load.
  EXPECT_THROW(alone.init({{"model_path", "face.tflite"}}, nullptr), std::runtime_error);
  writeFile(dir_ / "face.tflite", tinyModel());
  ProbeInference again;
  again.init({{"model_path", "face.tflite"}}, nullptr);
  EXPECT_EQ(again.interpreterCount(), 1u);
}

TEST_F(InferenceLoad, ModelSourcesServeWithoutModelPath) {
  const ModelSource bytes = bytesSource(tinyModel());
  ProbeInference fromBytes;
  // Nothing has been written under models/faces here: with registered bytes and no model_path, the
  // root on its own must not matter.
  fromBytes.init({{"models_root_path", "models/faces"}}, &bytes);
  EXPECT_EQ(fromBytes.interpreterCount(), 1u);

  writeFile(dir_ / "somewhere/model.bin", tinyModel());
  ModelSource path;
  path.kind = ModelSource::kPath;
  // An absolute path in the source replaces model_path, and the options can stay empty.
  path.path = (dir_ / "somewhere/model.bin").string();
  ProbeInference fromPath;
  fromPath.init({}, &path);
  EXPECT_EQ(fromPath.interpreterCount(), 1u);
}

TEST_F(InferenceLoad, EncipheredFilesLoad) {
  for (const bool header : {true, false}) {
    std::vector<uint8_t> enciphered;
    // The flag selects the form with or without a header. No option tells the stage which form it
    // gets, or that the file is enciphered at all; it has to find out from the bytes, as the
    // options are the same as for a plain model.
    nimbo::ModelCipher().encipher(tinyModel(), header, &enciphered);
    writeFile(dir_ / "face.bin", enciphered);
    ProbeInference stage;
    stage.init({{"model_path", "face.bin"}}, nullptr);
    EXPECT_EQ(stage.interpreterCount(), 1u) << (header ? "with header" : "without header");
  }
}

struct BadModelCase {
  const char* what;
  // A plain function pointer, so the bytes are made when a test asks for them and not while the
  // table is initialised. The lambdas in the table convert to it because they capture nothing.
  std::vector<uint8_t> (*bytes)();
};

const BadModelCase kBadModels[] = {
    {"empty", [] { return std::vector<uint8_t>(); }},
    {"wrong key",
     [] {
       std::array<uint8_t, 32> key{};
       std::array<uint8_t, 16> counter{};
       key.fill(0x42);
       std::vector<uint8_t> out;
       // The header is written as for a loadable file. What separates this case from
       // EncipheredFilesLoad is the key and counter given to the cipher, so a header alone must
       // not be enough for acceptance.
       nimbo::ModelCipher(key, counter).encipher(tinyModel(), true, &out);
       return out;
     }},
    {"truncated",
     [] {
       std::vector<uint8_t> m = tinyModel();
       // The start of the file is intact, and with it the identifier; offsets that point into the
       // lost half are what a loader has to notice.
       m.resize(m.size() / 2);
       return m;
     }},
    {"garbled",
     [] {
       std::vector<uint8_t> m = tinyModel();
       for (size_t i = 0; i < m.size(); ++i) {
         // A FlatBuffers file keeps its identifier in bytes 4 to 7. With those untouched and the
         // other bytes changed, a check of the identifier alone would accept the model, so the
         // structure has to be verified as well.
         if (i < 4 || i >= 8) m[i] ^= 0x5A;  // keeps the identifier
       }
       return m;
     }},
    {"random bytes", [] { return std::vector<uint8_t>(1000, 0x33); }},
};

TEST_F(InferenceLoad, UnusableModelsFailInitWithTheirName) {
  for (const BadModelCase& c : kBadModels) {
    writeFile(dir_ / "bad.tflite", c.bytes());
    ProbeInference stage;
    try {
      stage.init({{"model_path", "bad.tflite"}}, nullptr);
      // ADD_FAILURE records the failure and goes on, where FAIL would return from the test and
      // skip the remaining cases.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      // The message must carry the file's name, so that a failed start points at the model to
      // replace.
      EXPECT_NE(std::string(e.what()).find("bad.tflite"), std::string::npos) << e.what();
    }
    // A failed init leaves no interpreter behind, so the stage cannot look ready.
    EXPECT_EQ(stage.interpreterCount(), 0u) << c.what;
    // The same bytes registered for the stage fail the same way.
    const ModelSource source = bytesSource(c.bytes());
    ProbeInference registered;
    // Registered bytes have no file name to report, so only the exception type is checked. The
    // empty case counts too: a source without bytes is an error.
    EXPECT_THROW(registered.init({}, &source), std::runtime_error) << c.what;
  }
  // A directory exists as a path but cannot be read as a model, which a mere existence check would
  // miss.
  std::filesystem::create_directories(dir_ / "a_directory");
  ProbeInference directory;
  EXPECT_THROW(directory.init({{"model_path", "a_directory"}}, nullptr), std::runtime_error);
  ProbeInference missing;
  EXPECT_THROW(missing.init({{"model_path", "missing.tflite"}}, nullptr), std::runtime_error);
}

TEST(InferenceStage, NoModelAtAll) {
  ProbeInference stage;
  try {
    // A root path names no model, and neither a model_path nor a source is given, so init has
    // nothing to load.
    stage.init({{"models_root_path", "models"}}, nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid inference model.");
  }
}

TEST(InferenceStage, ThreadOption) {
  const ModelSource source = bytesSource(tinyModel());
  ProbeInference two;
  // The number is read as std::stoi reads it: leading space is skipped and text after the digits
  // is ignored, which gives 2. The same rules explain the two errors below: "abc" has no digits,
  // and 99999999999 exceeds the largest 32-bit int, 2147483647.
  two.init({{"num_threads", " 2 threads"}}, &source);
  EXPECT_EQ(two.numThreads(), 2);
  two.ensureInterpreters(3);
  ASSERT_EQ(two.interpreters().size(), 3u);
  EXPECT_EQ(two.interpreters()[0]->num_threads(), 2);
  // Only the first interpreter gets the option's thread count; those added by ensureInterpreters
  // run on one thread each.
  EXPECT_EQ(two.interpreters()[1]->num_threads(), 1);
  EXPECT_EQ(two.interpreters()[2]->num_threads(), 1);

  ProbeInference words;
  EXPECT_THROW(words.init({{"num_threads", "abc"}}, &source), std::invalid_argument);
  ProbeInference huge;
  EXPECT_THROW(huge.init({{"num_threads", "99999999999"}}, &source), std::out_of_range);
}

// "inference_path" sets where every interpreter of the stage runs; a stage
// asked for more threads than the machine has cores uses the core count.
TEST(InferenceStage, InferencePathOptionAndCoreCount) {
  const ModelSource source = bytesSource(tinyModel());
  struct Case {
    const char* value;  // null: absent
    tflite::InferencePath path;
  };
  const Case cases[] = {{nullptr, tflite::InferencePath::kMeasured},
                        {"measured", tflite::InferencePath::kMeasured},
                        {"xnnpack", tflite::InferencePath::kXnnpack},
                        {"kernels", tflite::InferencePath::kKernels}};
  for (const Case& c : cases) {
    ProbeInference stage;
    StageOptions options;
    // The key is left out for the null case, so the default is tested and not some value standing
    // for it.
    if (c.value) options["inference_path"] = c.value;
    stage.init(options, &source);
    EXPECT_EQ(stage.inferencePath(), c.path) << (c.value ? c.value : "absent");
    // The second interpreter is created after init, which shows that the chosen path is remembered
    // for later additions.
    stage.ensureInterpreters(2);
    for (const auto& in : stage.interpreters()) {
      // One thread: the forced paths as named, measured as XNNPACK.
      EXPECT_EQ(in->path_in_use(), c.path == tflite::InferencePath::kKernels ? tflite::InferencePath::kKernels
                                                                             : tflite::InferencePath::kXnnpack);
    }
  }
  // Names are matched exactly, including case: "XNNPACK" is refused although "xnnpack" is known,
  // and an unknown name such as "auto" raises instead of falling back to measured.
  for (const char* bad : {"", "XNNPACK", "auto"}) {
    ProbeInference stage;
    EXPECT_THROW(stage.init({{"inference_path", bad}}, &source), std::invalid_argument) << bad;
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  ProbeInference many;
  many.init({{"num_threads", std::to_string(cores + 3)}}, &source);
  // The stage keeps the number it was asked for, and the limit applies where the interpreter is
  // made. With 8 cores, numThreads gives 11 and the interpreter uses 8.
  EXPECT_EQ(many.numThreads(), cores + 3);
  EXPECT_EQ(many.interpreters()[0]->num_threads(), cores);
}

TEST(InferenceStage, EnsureInterpretersResizesTheList) {
  const ModelSource source = bytesSource(tinyModel());
  ProbeInference stage;
  stage.init({}, &source);
  // The address is kept to show that growing the list adds to it and does not rebuild the
  // interpreters already there.
  tflite::Interpreter* first = stage.interpreters()[0].get();
  stage.ensureInterpreters(3);
  EXPECT_EQ(stage.interpreterCount(), 3u);
  EXPECT_EQ(stage.interpreters()[0].get(), first);
  stage.ensureInterpreters(1);
  EXPECT_EQ(stage.interpreterCount(), 1u);
  stage.ensureInterpreters(0);
  EXPECT_EQ(stage.interpreterCount(), 0u);
  // Growing again from an empty list works only because the stage still holds the model after its
  // last interpreter is gone.
  stage.ensureInterpreters(2);
  EXPECT_EQ(stage.interpreterCount(), 2u);
  for (const auto& interpreter : stage.interpreters()) {
    float* in = interpreter->typed_input_tensor<float>(0);
    ASSERT_NE(in, nullptr);
    // 1 × 2 × 2 × 3 = 12 floats, the whole input.
    for (int i = 0; i < 12; ++i) in[i] = 1.0f;
  }
  stage.invoke(1);
  // Index 2 is the third channel of the first pixel: 1 + 3 = 4. Running interpreter 1 proves that
  // an added one is ready for use, with its tensors allocated.
  EXPECT_EQ(stage.interpreters()[1]->typed_output_tensor<float>(0)[2], 4.0f);
}

TEST(InferenceStage, InvokeWithoutAnInterpreterRaises) {
  const ModelSource source = bytesSource(tinyModel());
  ProbeInference stage;
  stage.init({}, &source);
  // The model is still loaded but the list is empty, so index 0 names no interpreter and invoke
  // has to raise rather than read past the end.
  stage.ensureInterpreters(0);
  EXPECT_THROW(stage.invoke(0), std::runtime_error);
  // Without init there is no model either, so asking for interpreters raises as well.
  ProbeInference uninitialised;
  EXPECT_THROW(uninitialised.invoke(0), std::runtime_error);
  EXPECT_THROW(uninitialised.ensureInterpreters(1), std::runtime_error);
}

// Builds an engine through the exported functions; the status of the build.
int buildStatus(const char* json, const std::vector<uint8_t>* detectorModel) {
  // Both handles start as null, so a failed build that sets nothing still leaves a defined value
  // for the delete call below.
  nimbo_seer_builder builder = nullptr;
  EXPECT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  // A null detectorModel builds without any registered model, the case that must fail.
  if (detectorModel) {
    nimbo_seer_builder_add_model_data(builder, "Detector", detectorModel->data(),
                                      static_cast<int32_t>(detectorModel->size()));
  }
  nimbo_seer_builder_add_pipeline_graph_json(builder, json);
  nimbo_seer seer = nullptr;
  // The status is held until both handles are deleted, so failed builds are cleaned up in the same
  // way as successful ones.
  const int status = nimbo_seer_builder_build(builder, &seer);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
  return status;
}

TEST(InferenceStageInEngine, RegisteredBytesServeTwoPipelines) {
  const std::vector<uint8_t> model = nimbo::testing::DetectorModel{}.build();
  nimbo::NimboSeerBuilder builder;
  builder.addModelData("Detector", model.data(), static_cast<int32_t>(model.size()));
  // The root does not exist, so the build can succeed only if registered bytes are used without
  // touching it.
  builder.setModelsRootPath("/nonexistent/root");
  // One registration under the stage's name serves both pipelines, and each gets a stage of its
  // own with its own interpreter.
  builder.addPipelineGraphJson(
      R"([{"pipeline":[{"name":"Detector"}]},{"pipeline":[{"name":"Detector"}]}])");
  const std::unique_ptr<nimbo::NimboSeer> engine = builder.build();
  ASSERT_EQ(engine->impl().pipelines().size(), 2u);
  for (const auto& pipeline : engine->impl().pipelines()) {
    ASSERT_EQ(pipeline->stages().size(), 1u);
    // Pipelines hold their stages by a base type, so the cast also proves that the detector is an
    // inference stage.
    const auto* stage = dynamic_cast<const InferenceStage*>(pipeline->stages()[0].get());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->interpreterCount(), 1u);
  }
}

TEST(InferenceStageInEngine, BuildFailures) {
  const std::vector<uint8_t> model = nimbo::testing::DetectorModel{}.build();
  nimbo::NimboSeerBuilder builder;
  builder.addPipelineGraphJson(R"([{"pipeline":[{"name":"Detector"}]}])");
  try {
    // The C++ builder lets the stage's exception through with its text, while the exported
    // functions used below turn the same failure into a status.
    builder.build();
    FAIL() << "built without a model";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid inference model.");
  }
  EXPECT_EQ(buildStatus(R"([{"pipeline":[{"name":"Detector"}]}])", nullptr), NIMBO_ERROR_RUNTIME);
  // The std::invalid_argument that init raises for "abc" is not a std::runtime_error, yet callers
  // of the exported functions get the same runtime status for it.
  EXPECT_EQ(buildStatus(R"([{"pipeline":[{"name":"Detector","option":{"num_threads":"abc"}}]}])",
                        &model),
            NIMBO_ERROR_RUNTIME);
  // The same graph with a readable number builds, so the failure above comes from the option's
  // value and not from the model or the JSON.
  EXPECT_EQ(buildStatus(R"([{"pipeline":[{"name":"Detector","option":{"num_threads":"1"}}]}])",
                        &model),
            NIMBO_OK);
}

}  // namespace
