#include "udf/udf_tree_node.h"

#include <cstdlib>
#include <cstring>

namespace qm {
namespace {

bool FitsField(const char* text) { return text == nullptr || std::strlen(text) < UdfTreeNode::kTextBytes; }

void CopyField(char* field, const char* text) {
  if (text != nullptr) std::strcpy(field, text);
}

}  // namespace

UdfTreeNode* CreateUdfTreeNode(bool isDirectory, const char* name, const char* sourcePath) {
  if (!FitsField(name) || !FitsField(sourcePath)) return nullptr;
  auto* node = static_cast<UdfTreeNode*>(std::calloc(1, sizeof(UdfTreeNode)));
  if (node == nullptr) return nullptr;
  node->isDirectory = isDirectory ? 1 : 0;
  CopyField(node->name, name);
  CopyField(node->sourcePath, sourcePath);
  return node;
}

bool AppendUdfChild(UdfTreeNode* parent, UdfTreeNode* child) {
  UdfNodeList& list = parent->children;
  if (list.count == list.capacity) {
    const std::int32_t capacity = list.capacity == 0 ? 8 : list.capacity * 2;
    void* grown = std::realloc(list.items, sizeof(UdfTreeNode*) * static_cast<std::size_t>(capacity));
    if (grown == nullptr) return false;
    list.items = static_cast<UdfTreeNode**>(grown);
    list.capacity = capacity;
  }
  list.items[list.count++] = child;
  return true;
}

void FreeUdfTree(UdfTreeNode* root) {
  if (root == nullptr) return;
  for (std::int32_t i = 0; i < root->children.count; ++i) FreeUdfTree(root->children.items[i]);
  std::free(root->children.items);
  std::free(root);
}

}  // namespace qm
