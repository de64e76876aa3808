#include "cipher/token_table.h"

#include <gtest/gtest.h>

namespace dnc {
namespace {

// One table for the process: shared by the leases of its key, refused to
// other keys while held, and given to another key empty.
TEST(TokenTableLease, TheTableServesOneKeyAtATime) {
  TokenTable* table = nullptr;
  {
    TokenTableLease first(6172);
    if (first.table() == nullptr) {
      GTEST_SKIP() << "this process cannot reserve the table";
    }
    table = first.table();
    table->store(1000, 0x2061, true);
    TokenTableLease sameKey(6172);
    EXPECT_EQ(sameKey.table(), table);
    TokenTableLease otherKey(77);
    EXPECT_EQ(otherKey.table(), nullptr);
  }
  TokenTableLease again(6172);
  EXPECT_EQ(again.table(), table);
  EXPECT_EQ(table->load(1000), 0x2061u);
  {
    TokenTableLease whileHeld(77);
    EXPECT_EQ(whileHeld.table(), nullptr);
  }
}

TEST(TokenTableLease, AnotherKeyGetsTheTableEmpty) {
  {
    TokenTableLease first(6172);
    if (first.table() == nullptr) {
      GTEST_SKIP() << "this process cannot reserve the table";
    }
    first.table()->store(1000, 0x2061, true);
  }
  TokenTableLease other(77);
  ASSERT_NE(other.table(), nullptr);
  EXPECT_EQ(other.table()->load(1000), 0u);
  EXPECT_EQ(other.table()->pagesTouched(), 0u);
}

}  // namespace
}  // namespace dnc
