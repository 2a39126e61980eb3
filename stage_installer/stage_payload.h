// The private work folder beside the stage installer, and the payload
// unpacked into it from the program's own resources: the browser archive
// (type "B7", name beginning with "pelto"), and the setup program, expanded
// from its cabinet (type "BL", name beginning with "setup") or rebuilt by the
// installed setup program from a setup patch (type "B7", name beginning with
// "setup").
#pragma once

#include <cstdint>

#include "stage_config.h"

namespace stage {

// A resource found in the module: a pointer into the read-only mapping and
// its size (0 = not found yet).
struct PayloadResource {
  const uint8_t* data = nullptr;
  DWORD size = 0;
};

// What the classifiers found; error is the Windows error that ends an
// enumeration (2 until something else is known).
struct ClassifierState {
  char16_t archive_name[kMaxPath] = {};
  PayloadResource archive;
  char16_t setup_name[kMaxPath] = {};
  PayloadResource setup;
  int32_t error = 2;
};

class ResourceVisitor {
 public:
  virtual ~ResourceVisitor() = default;
  // Returns true to go on with the enumeration, false to stop it.
  virtual bool Visit(const char16_t* name, const PayloadResource& resource) = 0;
};

// Type "B7": the archive ("pelto...") and at most one setup patch ("setup...").
class ArchiveResourceVisitor : public ResourceVisitor {
 public:
  explicit ArchiveResourceVisitor(ClassifierState* state) : state_(state) {}
  bool Visit(const char16_t* name, const PayloadResource& resource) override;

 private:
  ClassifierState* state_;
};

// Type "BL": the setup cabinet ("setup...").
class SetupResourceVisitor : public ResourceVisitor {
 public:
  explicit SetupResourceVisitor(ClassifierState* state) : state_(state) {}
  bool Visit(const char16_t* name, const PayloadResource& resource) override;

 private:
  ClassifierState* state_;
};

// A file being written: created without following a link (mode 0600),
// replacing what was there; "delete on close" unlinks the partly written file
// before its descriptor closes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes a held file, copies the path (a path that does not fit fails
  // with ERROR_FILENAME_EXCED_RANGE before any system call) and creates it.
  bool Create(const char16_t* path);
  void MarkDeleteOnClose() { delete_on_close_ = true; }
  // A new descriptor for the same open file, or -1.
  int Duplicate() const;
  int descriptor() const { return fd_; }
  void Close();

 private:
  char16_t path_[kMaxPath] = {};
  int fd_ = -1;
  bool delete_on_close_ = false;
};

// Makes "<module folder>CR_<5 hex digits>.tmp/" with mode 0700, up to ten
// random names. {108, 0} when the names cannot fit, {109, 0} when every
// attempt failed.
bool MakeStagingFolder(const char16_t* module_folder, char16_t* work_folder, StepResult* result);

// Writes the archive and the setup program into the work folder; on success
// `archive_path` and `setup_path` (260 each) name them. Deletions raise
// *delete_attempt_counter to their attempt count.
StepResult UnpackPayload(const StageConfiguration& configuration, w32::HMODULE module,
                         const char16_t* work_folder, char16_t* archive_path, char16_t* setup_path,
                         int* delete_attempt_counter);

// Hands every named resource of `type` to the visitor (an integer id, or a
// resource that cannot be found, sized or loaded, stops it). False when the
// visitor stopped or the module has no resources of the type.
bool EnumPayloadResources(ResourceVisitor* visitor, w32::HMODULE module, const char16_t* type);

// Writes the resource to `path` in chunks of at most 8 MiB. On failure the
// partly written file is deleted and the system error is the last error.
bool WriteResourceFile(const PayloadResource& resource, const char16_t* path);

// Expands the cabinet at `cabinet_path` into `destination` (every file to
// the one destination; a file split across cabinets aborts; failure leaves
// no file). False also when the cabinet path has no separator behind its
// first character.
bool ExpandCabinetFile(const char16_t* cabinet_path, const char16_t* destination);

// Reads the installed setup program's path from the product's
// "UninstallString" (quotes around it removed) into `path`. {110, error}
// when the key or value cannot be read, {111, 0} when the value does not
// contain the previous version.
StepResult FindInstalledSetup(bool system_level, const char16_t* app_guid,
                              const char16_t* previous_version, char16_t* path, DWORD capacity);

}  // namespace stage
