// Sector arithmetic, gaps and valleys of the smooth nearness-diagram
// avoidance (see gap_and_valley.h).
#include "gap_and_valley.h"

#include <cstdlib>
#include <iostream>

#include "snd_util.h"

// Counts steps on a circle of n sectors and keeps the gap and valley records laid on it. getIndex
// wraps any sector number (-1 becomes n - 1), both distance functions wrap their ends through it,
// and Valley tests and measures itself in directed steps from its rising gap. A Valley frees its
// two gaps, so they must be heap records of its own.
int getIndex(int i, int n) {
  // The same as adding n while i is negative, without a loop per turn.
  int r = i % n;
  return r < 0 ? r + n : r;
}

int sign(double x) {
  if (x > 0) return 1;
  if (x < 0) return -1;
  return 0;
}

// With n = 8, from 1 to 7, d is 6, which is not below 4, so the result is -(8 - 6) = -2: two steps
// down through 0.
int getSectorsBetween(int from, int to, int n) {
  int d = getIndex(to, n) - getIndex(from, n);
  if (std::abs(d) < n / 2) return d;
  return sign(-d) * (n - std::abs(d));
}

// Both indices lie in 0..n-1, so adding n once is enough: with n = 8, from 1 to 7 in direction -1,
// d = -6 becomes 2.
int getSectorsBetweenDirected(int from, int to, int n, int iDirection) {
  SND_CHECK(iDirection == -1 || iDirection == 1);
  int d = iDirection * (getIndex(to, n) - getIndex(from, n));
  while (d < 0) d += n;
  return d;
}

Gap::Gap() : m_iSector(0), m_dDistance(-1.0), m_iDirection(0) {}

Gap::Gap(int sector, double distance, int direction)
    : m_iSector(sector), m_dDistance(distance), m_iDirection(direction) {}

Gap::Gap(Gap* other)
    : m_iSector(other->m_iSector),
      m_dDistance(other->m_dDistance),
      m_iDirection(other->m_iDirection) {}

void Gap::Update(int sector, double distance) {
  m_iSector = sector;
  m_dDistance = distance;
}

void Gap::Update(int sector, double distance, int direction) {
  m_iSector = sector;
  m_dDistance = distance;
  m_iDirection = direction;
}

Valley::Valley() : m_pRisingGap(nullptr), m_pOtherGap(nullptr), m_iRisingToOther(0) {}

Valley::Valley(Gap* rising, Gap* other, int risingToOther)
    : m_pRisingGap(nullptr), m_pOtherGap(nullptr), m_iRisingToOther(0) {
  SND_CHECK(abs(risingToOther) == 1);
  m_pRisingGap = new Gap(rising);
  m_pOtherGap = new Gap(other);
  m_iRisingToOther = risingToOther;
}

Valley::~Valley() {
  delete m_pRisingGap;
  delete m_pOtherGap;
}

// The held gaps are deleted first, so the arguments must not be those same records.
Valley* Valley::overwrite(Gap* rising, Gap* other, int risingToOther) {
  SND_CHECK(abs(risingToOther) == 1);
  delete m_pRisingGap;
  delete m_pOtherGap;
  m_pRisingGap = rising;
  m_pOtherGap = other;
  m_iRisingToOther = risingToOther;
  return this;
}

// Counting both sectors from the rising gap lets a valley run across sector 0 without a special
// case.
bool Valley::isSectorInValley(int sector, int n) const {
  int r = m_pRisingGap->m_iSector;
  return getSectorsBetweenDirected(r, sector, n, m_iRisingToOther) <
         getSectorsBetweenDirected(r, m_pOtherGap->m_iSector, n, m_iRisingToOther);
}

int Valley::getValleyWidth(std::vector<double> ranges) const {
  const int n = (int)ranges.size();
  const int dir = m_iRisingToOther;
  const int r = m_pRisingGap->m_iSector;
  int s = getIndex(r + dir, n);
  // Each step moves s one farther from the rising gap, so the loop ends at the other gap at the
  // latest.
  while (isSectorInValley(s, n)) {
    if (m_pRisingGap->m_dDistance > ranges[s]) {
      std::cout << "Dist " << ranges[s] << " to sector " << s << " less than "
                << m_pRisingGap->m_dDistance << std::endl;
      break;
    }
    s = getIndex(s + dir, n);
  }
  return getSectorsBetweenDirected(r, s, n, dir);
}
