// The minimal host framework: loads packages, keeps their class records by identifier,
// creates objects through the registered factories, and reads and replaces message texts.
// One Host is active at a time (the host-services entries carry no context of their own).
#ifndef QM_HOST_HOST_H
#define QM_HOST_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package/abi.h"

namespace qm::host {

class Host {
 public:
  Host();
  ~Host();  // unloads every package
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the package at `path`, connects it and calls the attach hook of each class it
  // registered. False with a reason in `error` when it cannot be loaded.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Calls every detach hook, then unloads the packages in reverse order of loading.
  void Unload();

  // The factory's result for a registered class, null for an unknown identifier.
  void* CreateObject(std::uint32_t classId);
  template <class T>
  T* Create(std::uint32_t classId) {
    return static_cast<T*>(CreateObject(classId));
  }

  const ClassRecord* FindClass(std::uint32_t classId) const;
  // Records in the order the packages registered them.
  const std::vector<ClassRecord*>& Classes() const { return classes_; }
  // The attach result of each class, in registration order.
  const std::vector<bool>& AttachResults() const { return attachResults_; }
  std::uint32_t ConnectResult() const { return connectResult_; }

  // Every message record of the loaded packages, in list order.
  std::vector<MessageString*> Messages() const;
  std::vector<std::string> MessageKeys() const;
  // Replaces the text of the `occurrence`-th record (from 0) with `key`. False when no
  // such record exists.
  bool ReplaceText(const std::string& key, const std::string& text, int occurrence = 0);

  // The value RegisterMessages answers to the next connect (1 by default).
  void SetRegisterMessagesResult(std::uint32_t value) { registerMessagesResult_ = value; }
  HostServices* Services() { return &services_; }

 private:
  static void QM_CALL RegisterClassRecordEntry(ClassRecord* record);
  static void* QM_CALL CreateObjectEntry(std::uint32_t classId);
  static std::uint32_t QM_CALL RegisterMessagesEntry(MessageString* first);

  static Host* active_;
  HostServices services_{};
  std::vector<void*> libraries_;
  std::vector<ClassRecord*> classes_;
  std::map<std::uint32_t, ClassRecord*> byId_;
  std::vector<bool> attachResults_;
  std::vector<MessageString*> messageLists_;
  std::uint32_t registerMessagesResult_ = 1;
  std::uint32_t connectResult_ = 0;
};

}  // namespace qm::host

#endif
