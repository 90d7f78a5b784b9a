/*
 * Loads packages with dlopen and keeps what they register. Load hands a package a table of static
 * entries; these carry no context, so they write through active_ into that host's class and
 * message lists, which the lookups and ReplaceText then read. Records and the functions they point
 * to may live inside the loaded libraries, so pointers handed out here must not be used after
 * Unload.
 */
#include "host/host.h"

#include <dlfcn.h>

namespace qm::host {

Host* Host::active_ = nullptr;

Host::Host() {
  services_.RegisterClassRecord = RegisterClassRecordEntry;
  services_.CreateObject = CreateObjectEntry;
  services_.RegisterMessages = RegisterMessagesEntry;
  active_ = this;
}

Host::~Host() {
  Unload();
  if (active_ == this) active_ = nullptr;
}

bool Host::Load(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error) *error = dlerror();
    return false;
  }
  auto connect = reinterpret_cast<QmConnectPackageFn>(dlsym(library, "QM_ConnectPackage"));
  if (connect == nullptr) {
    if (error) *error = path + ": not a package (no QM_ConnectPackage)";
    dlclose(library);
    return false;
  }
  libraries_.push_back(library);
  active_ = this;
  std::size_t firstNew = classes_.size();
  connectResult_ = connect(&services_);
  // Records arrive while connect runs, so starting at firstNew attaches just the new ones: with 8
  // classes already held, attaching begins at index 8 and attachResults_ stays parallel to
  // classes_.
  for (std::size_t i = firstNew; i < classes_.size(); ++i) attachResults_.push_back(classes_[i]->attach() != 0);
  return true;
}

void Host::Unload() {
  // Hooks and records may lie in the libraries, so detaching and dropping the pointers comes
  // before any dlclose.
  for (auto it = classes_.rbegin(); it != classes_.rend(); ++it) (*it)->detach();
  classes_.clear();
  byId_.clear();
  attachResults_.clear();
  messageLists_.clear();
  for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) dlclose(*it);
  libraries_.clear();
}

void* Host::CreateObject(std::uint32_t classId) {
  auto found = byId_.find(classId);
  return found == byId_.end() ? nullptr : found->second->factory();
}

const ClassRecord* Host::FindClass(std::uint32_t classId) const {
  auto found = byId_.find(classId);
  return found == byId_.end() ? nullptr : found->second;
}

std::vector<MessageString*> Host::Messages() const {
  std::vector<MessageString*> all;
  for (MessageString* head : messageLists_)
    for (MessageString* record = head; record != nullptr; record = record->next) all.push_back(record);
  return all;
}

std::vector<std::string> Host::MessageKeys() const {
  std::vector<std::string> keys;
  for (MessageString* record : Messages()) {
    char key[12] = {};
    record->operations->GetKey(record, key);
    keys.emplace_back(key);
  }
  return keys;
}

bool Host::ReplaceText(const std::string& key, const std::string& text, int occurrence) {
  for (MessageString* record : Messages()) {
    char recordKey[12] = {};
    record->operations->GetKey(record, recordKey);
    // The count drops only on a key match: with occurrence 1, the first match lowers it to 0 and
    // the second is replaced.
    if (key == recordKey && occurrence-- == 0) {
      record->operations->SetText(record, text.c_str());
      return true;
    }
  }
  return false;
}

void QM_CALL Host::RegisterClassRecordEntry(ClassRecord* record) {
  active_->classes_.push_back(record);
  // A repeated identifier replaces the earlier record here, while classes_ keeps both.
  active_->byId_[record->classId] = record;
}

void* QM_CALL Host::CreateObjectEntry(std::uint32_t classId) { return active_->CreateObject(classId); }

std::uint32_t QM_CALL Host::RegisterMessagesEntry(MessageString* first) {
  if (first != nullptr) active_->messageLists_.push_back(first);
  return active_->registerMessagesResult_;
}

}  // namespace qm::host
