// The sector circle, gaps, valleys and the list that holds them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dllist.h"
#include "gap_and_valley.h"
#include "snd_util.h"

namespace {

// A table for each helper of the sector circle, where n is the number of sectors. getIndex must
// bring any int into 0..n-1, also far below zero: -17 on 8 sectors is -17 + 24 = 7.
TEST(SectorCircle, Arithmetic) {
  struct {
    int i, n, want;
  } index[] = {{-1, 8, 7}, {8, 8, 0}, {-17, 8, 7}, {3, 8, 3}, {-2147483647, 629, 349}};
  for (const auto& c : index) EXPECT_EQ(getIndex(c.i, c.n), c.want) << c.i << " " << c.n;

  // The signed way from one sector to the other, positive towards higher indexes. Exactly half a
  // circle flips the sign of to - from: 0->4 of 8 gives -4 and 4->0 gives 4. With 7 sectors a
  // difference of 3 already counts as half, so 0->3 gives 3 - 7 = -4.
  struct {
    int from, to, n, want;
  } between[] = {{0, 4, 8, -4}, {4, 0, 8, 4}, {0, 3, 7, -4}, {1, 7, 8, -2},
                 {2, 5, 8, 3},  {6, 1, 8, 3}, {5, 5, 8, 0}};
  for (const auto& c : between)
    EXPECT_EQ(getSectorsBetween(c.from, c.to, c.n), c.want) << c.from << "->" << c.to;

  // Steps in a fixed direction, never negative: 5 up to 2 passes 6, 7, 0, 1 and takes 5 steps,
  // down it takes 3. Inputs off the circle are wrapped first, so -3->10 counts as 5->2.
  struct {
    int from, to, n, dir, want;
  } directed[] = {{5, 2, 8, 1, 5}, {5, 2, 8, -1, 3}, {4, 4, 8, 1, 0}, {4, 4, 8, -1, 0},
                  {-3, 10, 8, 1, 5}};
  for (const auto& c : directed)
    EXPECT_EQ(getSectorsBetweenDirected(c.from, c.to, c.n, c.dir), c.want)
        << c.from << "->" << c.to << " dir " << c.dir;

  EXPECT_EQ(sign(2.5), 1);
  EXPECT_EQ(sign(-0.1), -1);
  EXPECT_EQ(sign(0.0), 0);
  EXPECT_EQ(sign(NAN), 0);
}

TEST(SectorCircle, NumericHelpers) {
  EXPECT_EQ(limit(5, 0, 1), 1);
  EXPECT_EQ(limit(-2, 0, 1), 0);
  EXPECT_EQ(limit(0.5, 0, 1), 0.5);
  EXPECT_TRUE(std::isnan(limit(NAN, 0, 1)));
  EXPECT_NEAR(normalize(3 * M_PI / 2), -M_PI / 2, 1e-12);
  EXPECT_NEAR(normalize(-7 * M_PI / 4), M_PI / 4, 1e-12);
  EXPECT_DOUBLE_EQ(rtod(M_PI / 2), 90.0);
}

TEST(Gaps, ConstructionAndUpdate) {
  Gap unset;
  EXPECT_EQ(unset.m_iSector, 0);
  EXPECT_EQ(unset.m_dDistance, -1.0);
  EXPECT_EQ(unset.m_iDirection, 0);
  Gap g(12, 2.5, -1);
  Gap copy(&g);
  EXPECT_EQ(copy.m_iSector, 12);
  EXPECT_EQ(copy.m_dDistance, 2.5);
  EXPECT_EQ(copy.m_iDirection, -1);
  // Without a direction argument, Update keeps the old one.
  g.Update(3, 1.0);
  EXPECT_EQ(g.m_iDirection, -1);
  g.Update(4, 1.5, 1);
  EXPECT_EQ(g.m_iSector, 4);
  EXPECT_EQ(g.m_iDirection, 1);
  EXPECT_EQ(copy.m_iSector, 12);
}

// Tests each sector once, starting at the rising gap and stepping in the valley's direction, so
// the result is in walking order. getIndex carries the walk past 0: from 3 downwards, k = 4 gives
// -1, which is sector 7.
std::vector<int> SectorsIn(const Valley& v, int n) {
  std::vector<int> in;
  for (int k = 0; k < n; k++) {
    int s = getIndex(v.m_pRisingGap->m_iSector + v.m_iRisingToOther * k, n);
    if (v.isSectorInValley(s, n)) in.push_back(s);
  }
  return in;
}

TEST(Valleys, SectorsAndWidth) {
  Gap rising(3, 2.0, -1), other(6, 3.0, 1);
  Valley up(&rising, &other, 1);
  // The rising gap's sector belongs to the valley, the other gap's does not.
  EXPECT_EQ(SectorsIn(up, 8), (std::vector<int>{3, 4, 5}));
  EXPECT_FALSE(up.isSectorInValley(6, 8));
  Valley down(&rising, &other, -1);
  EXPECT_EQ(SectorsIn(down, 8), (std::vector<int>{3, 2, 1, 0, 7}));
  // The valley holds copies: the caller's records are its own.
  rising.m_iSector = 0;
  EXPECT_EQ(up.m_pRisingGap->m_iSector, 3);

  std::vector<double> ranges(8, 5.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(up.getValleyWidth(ranges), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A reading nearer than the rising gap's 2 m cuts the width at its sector: from 3 to 5 is 2
  // instead of 3.
  ranges[5] = 1.5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(up.getValleyWidth(ranges), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dist 1.5 to sector 5 less than 2\n");

  // overwrite takes the records themselves.
  Gap* r2 = new Gap(1, 1.0, 1);
  Gap* o2 = new Gap(7, 1.0, -1);
  EXPECT_EQ(up.overwrite(r2, o2, -1), &up);
  EXPECT_EQ(up.m_pRisingGap, r2);
  EXPECT_EQ(SectorsIn(up, 8), (std::vector<int>{1, 0}));

  Valley empty;
  // SectorsIn would dereference the null rising gap, so only the fields are read.
  EXPECT_EQ(empty.m_pRisingGap, nullptr);
  EXPECT_EQ(empty.m_iRisingToOther, 0);
}

TEST(ValleysDeathTest, DirectionMustBeOneStep) {
  Gap a(1, 1.0, -1), b(4, 1.0, 1);
  // The pattern is a regular expression matched against the condition text that SND_CHECK prints,
  // hence the escapes. The statement runs in a child process, so v stays as built here.
  EXPECT_DEATH(Valley(&a, &b, 2), "abs\\(risingToOther\\) == 1");
  Valley v(&a, &b, 1);
  EXPECT_DEATH(v.overwrite(new Gap(a), new Gap(b), 0), "abs\\(risingToOther\\) == 1");
  EXPECT_DEATH(getSectorsBetweenDirected(1, 2, 8, 0), "iDirection == -1 \\|\\| iDirection == 1");
}

// Follows the forward links and checks every back link on the way, then that tail and length
// agree. An empty list must have a null tail and length 0.
std::vector<int> Walk(const DLList<Gap*>& list) {
  std::vector<int> out;
  DLLNode<Gap*>* prev = nullptr;
  for (DLLNode<Gap*>* n = list.head(); n; n = list.next(n)) {
    EXPECT_EQ(n->m_pPrev, prev);
    out.push_back(n->m_data->m_iSector);
    prev = n;
  }
  EXPECT_EQ(list.m_pTail, prev);
  EXPECT_EQ(list.m_iLength, (int)out.size());
  return out;
}

TEST(List, InsertDeleteAndClearLeaveTheElements) {
  Gap g[4] = {Gap(0, 1, 1), Gap(1, 1, 1), Gap(2, 1, 1), Gap(3, 1, 1)};
  DLList<Gap*> list;
  EXPECT_EQ(list.head(), nullptr);
  for (auto& x : g) list.insertAtEnd(&x);
  EXPECT_EQ(Walk(list), (std::vector<int>{0, 1, 2, 3}));

  // Middle, tail, head.
  DLLNode<Gap*>* after = list.deleteNode(list.next(list.head()));
  EXPECT_EQ(after->m_data, &g[2]);
  // deleteNode returns the node after the deleted one, so null at the tail.
  EXPECT_EQ(list.deleteNode(list.m_pTail), nullptr);
  EXPECT_EQ(Walk(list), (std::vector<int>{0, 2}));
  DLLNode<Gap*>* new_head = list.deleteNode(list.head());
  EXPECT_EQ(new_head, list.head());
  EXPECT_EQ(Walk(list), (std::vector<int>{2}));
  // The only node.
  EXPECT_EQ(list.deleteNode(list.head()), nullptr);
  EXPECT_EQ(list.m_iLength, 0);
  EXPECT_EQ(list.m_pHead, nullptr);
  EXPECT_EQ(list.m_pTail, nullptr);

  // Records on the heap outlive the list's nodes.
  std::vector<Gap*> gaps = {new Gap(5, 1, 1), new Gap(6, 2, -1)};
  // The valley copies both gaps, so gaps and valley are deleted separately below.
  std::vector<Valley*> valleys = {new Valley(gaps[0], gaps[1], 1)};
  {
    DLList<Gap*> gl;
    DLList<Valley*> vl;
    for (Gap* x : gaps) gl.insertAtEnd(x);
    vl.insertAtEnd(valleys[0]);
    gl.clear();
    vl.clear();
    EXPECT_EQ(gl.m_iLength, 0);
    EXPECT_EQ(gl.head(), nullptr);
    gl.insertAtEnd(gaps[1]);  // the destructor clears again
  }
  EXPECT_EQ(gaps[1]->m_dDistance, 2);
  EXPECT_EQ(valleys[0]->m_pOtherGap->m_iSector, 6);
  for (Gap* x : gaps) delete x;
  delete valleys[0];
}

TEST(ListDeathTest, NullNode) {
  DLList<Gap*> list;
  // Null marks the end of a walk and must not be passed back in.
  EXPECT_DEATH(list.next(nullptr), "pNode != nullptr");
  EXPECT_DEATH(list.deleteNode(nullptr), "pNode != nullptr");
}

}  // namespace
