// One directory or file of the DVD's UDF tree: filled by the DVD image producer, placed and
// recorded by UdfImageWriter. A node is plain data; a zero-filled node is an empty, valid one
// (no name, no children). Names are UTF-8 text without a path.
#ifndef QM_UDF_UDF_TREE_NODE_H
#define QM_UDF_UDF_TREE_NODE_H

#include <cstdint>

#include "udf/udf_primitives.h"

namespace qm {

struct UdfTreeNode;

// The children of a directory, in the order they were added: a growable array of node
// pointers (the array belongs to the node, the nodes it points at to the tree).
struct UdfNodeList {
  UdfTreeNode** items;
  std::int32_t count;
  std::int32_t capacity;
};

struct UdfTreeNode {
  static constexpr std::uint32_t kTextBytes = 260;
  static constexpr std::uint32_t kEntryBytes = 316;

  std::uint8_t isDirectory;  // 1 directory, 0 file
  std::uint8_t parentEntry;  // 1 only while the directory's own parent entry is built
  char name[kTextBytes];        // entry name; empty for the root
  char sourcePath[kTextBytes];  // full path of the source (a directory: as the producer recorded it)
  std::int32_t firstSector;  // file: first data sector; directory: first sector of its identifier stream
  std::int32_t endSector;    // file: one past the spare sector that follows its data
  UdfNodeList children;
  std::uint8_t entry[kEntryBytes];  // the node's file identifier descriptor, built in place
  std::int32_t size;                // source size in bytes
  udf::Timestamp modified;          // source's last-write time as local time
};

// A zero-filled node with `name` and `sourcePath` (null reads as empty); null when either
// text does not fit its 260-byte field or memory runs out.
UdfTreeNode* CreateUdfTreeNode(bool isDirectory, const char* name, const char* sourcePath);
// Appends `child` to `parent`'s children; false when memory runs out (nothing changes).
bool AppendUdfChild(UdfTreeNode* parent, UdfTreeNode* child);
// Frees `root`, every node below it and their child arrays (nodes from CreateUdfTreeNode).
void FreeUdfTree(UdfTreeNode* root);

}  // namespace qm

#endif
