// The sector circle of the smooth nearness-diagram avoidance and the two
// records it builds every cycle: gaps (discontinuities of the range readings)
// and valleys (the free regions between neighbouring gaps).
//
// The full turn is cut into n sectors of the laser's angular resolution;
// sector i stands for the direction (i - n/2) * resolution relative to the
// robot's heading: n/2 straight ahead, 0 straight behind, indices growing
// counter-clockwise.
#ifndef DRAVEX_SND_GAP_AND_VALLEY_H
#define DRAVEX_SND_GAP_AND_VALLEY_H

#include <vector>

// i brought into 0..n-1 (n > 0).
int getIndex(int i, int n);

// 1 for x > 0, -1 for x < 0, 0 otherwise (NaN too).
int sign(double x);

// Signed number of sector steps from one sector to another the shorter way
// round (positive: increasing index). Sectors half a turn apart give -n/2
// when the index difference is +n/2 and +n/2 when it is -n/2; with an odd n,
// sectors (n-1)/2 apart also count the other way round.
int getSectorsBetween(int from, int to, int n);

// Number of steps (0..n-1) from one sector to another stepping only in
// iDirection (+1 or -1).
int getSectorsBetweenDirected(int from, int to, int n, int iDirection);

// One discontinuity of the readings.
class Gap {
 public:
  Gap();
  Gap(int sector, double distance, int direction);
  explicit Gap(Gap* other);

  void Update(int sector, double distance);
  void Update(int sector, double distance, int direction);

  int m_iSector;       // the sector on the free (far) side
  double m_dDistance;  // m: range of the near side, the gap's corner
  int m_iDirection;    // +1 corner in the next higher sector, -1 in the next
                       // lower one, 0 unset
};

// The free region entered at the rising gap and stepped through in
// m_iRisingToOther up to the other gap (excluded). Owns its two gaps.
class Valley {
 public:
  Valley();
  // Keeps copies of both gaps; risingToOther is +1 or -1.
  Valley(Gap* rising, Gap* other, int risingToOther);
  virtual ~Valley();
  Valley(const Valley&) = delete;
  Valley& operator=(const Valley&) = delete;

  // Releases the gaps held and takes these two records themselves.
  Valley* overwrite(Gap* rising, Gap* other, int risingToOther);

  bool isSectorInValley(int sector, int n) const;

  // Usable width in sectors: from the rising gap to the first sector inside
  // the valley nearer than the rising gap's corner (reported on standard
  // output), or to the other gap.
  int getValleyWidth(std::vector<double> ranges) const;

  Gap* m_pRisingGap;
  Gap* m_pOtherGap;
  int m_iRisingToOther;
};

#endif
