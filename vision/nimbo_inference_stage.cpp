#include "nimbo_inference_stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "nimbo_image_utils.h"
#include "nimbo_model_cipher.h"

namespace nimbo {

namespace {

const char kInvalidModel[] = "Invalid inference model.";

[[noreturn]] void fail(const std::string& label, const std::string& reason) {
  throw std::runtime_error("Cannot load model " + label + ": " + reason + ".");
}

// The whole regular file at path.
std::vector<uint8_t> readFile(const std::string& path, const std::string& label) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(label, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(label, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(label, "not a regular file");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(label, std::strerror(errno));
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// The "inference_path" option's values and the interpreter paths they name.
struct PathName {
  const char* text;
  tflite::InferencePath path;
};
constexpr PathName kPathNames[] = {
    {"measured", tflite::InferencePath::kMeasured},
    {"xnnpack", tflite::InferencePath::kXnnpack},
    {"kernels", tflite::InferencePath::kKernels},
};

}  // namespace

InferenceStage::InferenceStage(std::string name) : InternalStage(std::move(name)) {}

InferenceStage::~InferenceStage() {
  // Interpreters first: they read the model, which reads modelBytes_.
  interpreters_.clear();
  model_.reset();
}

std::unique_ptr<tflite::Interpreter> InferenceStage::buildInterpreter(int threads) const {
  tflite::InterpreterBuilder builder(*model_, resolver_);
  builder.SetInferencePath(path_);
  // More threads than cores only wait for each other.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > 0 && threads > cores) threads = cores;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if ((threads >= 0 && builder.SetNumThreads(threads) != kTfLiteOk) ||
      builder(&interpreter) != kTfLiteOk || !interpreter ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    fail(modelLabel_, "no interpreter can be built for it");
  }
  return interpreter;
}

void InferenceStage::ensureInterpreters(size_t count) {
  while (interpreters_.size() > count) interpreters_.pop_back();
  if (interpreters_.size() < count && !model_) {
    throw std::runtime_error("Stage " + name() + " has no model.");
  }
  while (interpreters_.size() < count) interpreters_.push_back(buildInterpreter(-1));
}

void InferenceStage::init(const StageOptions& options, const ModelSource* model) {
  Stage::init(options, model);
  if (const auto it = options.find("models_root_path"); it != options.end()) {
    modelsRootPath_ = it->second;
  }
  if (const auto it = options.find("model_path"); it != options.end()) modelPath_ = it->second;
  readOption(options, "num_threads", numThreads_);
  if (const auto it = options.find("inference_path"); it != options.end()) {
    const PathName* found = nullptr;
    for (const PathName& p : kPathNames) {
      if (it->second == p.text) found = &p;
    }
    if (!found) {
      throw std::invalid_argument("Stage " + name() + ": inference_path \"" + it->second +
                                  "\" is none of measured, xnnpack, kernels.");
    }
    path_ = found->path;
  }
  if (modelPath_.empty() && model == nullptr) throw std::runtime_error(kInvalidModel);

  loadModel(modelPath_.empty() ? std::string() : joinPath(modelsRootPath_, modelPath_), model);
  interpreters_.clear();
  interpreters_.push_back(buildInterpreter(numThreads_));
}

std::vector<int> InferenceStage::inputShape() const {
  if (interpreters_.empty()) return {};
  const tflite::Interpreter& interpreter = *interpreters_.front();
  if (interpreter.inputs().empty()) return {};
  const TfLiteTensor* input = interpreter.tensor(interpreter.inputs()[0]);
  if (input == nullptr || input->dims == nullptr) return {};
  return std::vector<int>(input->dims->data, input->dims->data + input->dims->size);
}

tflite::Interpreter& InferenceStage::interpreter(size_t index) {
  if (index >= interpreters_.size()) {
    throw std::runtime_error("Stage " + name() + " has no interpreter " + std::to_string(index) +
                             ".");
  }
  return *interpreters_[index];
}

void InferenceStage::invoke(size_t index) {
  if (interpreter(index).Invoke() != kTfLiteOk) {
    throw std::runtime_error("Inference failed in stage " + name() + ".");
  }
}

void InferenceStage::loadModel(const std::string& path, const ModelSource* model) {
  if (!path.empty()) {
    modelLabel_ = "\"" + path + "\"";
    modelFileBytes_ = readFile(path, modelLabel_);
  } else if (model != nullptr && model->kind == ModelSource::kBytes) {
    modelLabel_ = "registered for \"" + name() + "\"";
    modelFileBytes_ = model->bytes ? *model->bytes : std::vector<uint8_t>();
  } else if (model != nullptr && model->kind == ModelSource::kPath) {
    modelLabel_ = "\"" + model->path + "\"";
    modelFileBytes_ = readFile(model->path, modelLabel_);
  } else {
    throw std::runtime_error(kInvalidModel);
  }

  // The interpreters and the model refer to the old bytes: they go first.
  interpreters_.clear();
  model_.reset();
  ModelCipher().decipher(modelFileBytes_, &modelBytes_);
  if (modelBytes_.empty()) fail(modelLabel_, "it is empty");
  model_ = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(modelBytes_.data()),
                                                    modelBytes_.size(),
                                                    tflite::DefaultErrorReporter());
  if (!model_) fail(modelLabel_, "it is not a TensorFlow Lite model");
}

}  // namespace nimbo
