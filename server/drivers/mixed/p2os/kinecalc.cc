// The model angles m1..m5 of the calculations relate to the arm's own joint
// angles through the offsets: joint 1 = offset 1 - m1, joint 2 = m2 +
// offset 2, joint 3 = m3 + offset 3, joint 4 = offset 4 - m4, joint 5 =
// offset 5 - m5.
#include "kinecalc.h"

#include <cmath>
#include <cstdio>

#include "dravex/error.h"

namespace {

const int kJoints = 5;

// Right-handed, so x cross y gives z. Swapping the arguments flips the sign, so the order o, a in
// CalculateN matters.
KineVector Cross(const KineVector& u, const KineVector& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// Keeps a cosine inside the domain of acos. A wrist point beyond reach, or rounding at full
// stretch, gives a value such as 1.0000001, for which acos would return NaN. NaN itself passes
// through, because both comparisons are false.
double Clamp1(double v) {
  if (v > 1.0) return 1.0;
  if (v < -1.0) return -1.0;
  return v;
}

// The inverse of the conversion at the top of CalculateFK, so the two must change together: with
// offset 0.25 the model angle 0.3 becomes joint -0.05, and 0.25 - (-0.05) gives 0.3 again.
void ModelToJoints(const double* model, const double* offsets, double* out) {
  out[0] = offsets[0] - model[0];
  out[1] = model[1] + offsets[1];
  out[2] = model[2] + offsets[2];
  out[3] = offsets[3] - model[3];
  out[4] = offsets[4] - model[4];
}

}  // namespace

KineCalc::KineCalc() {
  endEffector.p = {0, 0, 0};
  endEffector.n = {0, 0, 0};
  endEffector.o = {0, -1, 1};
  endEffector.a = {1, 0, 0};
  for (int i = 0; i < kJoints; i++) {
    joints[i] = 0;
    jointOffsets[i] = 0;
    // With both limits at 0 only an angle of exactly 0 is in range, so SetJointRange has to be
    // called for the joints before CalculateIK can normally succeed.
    jointMin[i] = 0;
    jointMax[i] = 0;
  }
  link1 = 0.06875f;
  link2 = 0.16f;
  link3 = 0.0f;
  link4 = 0.13775f;
  link5 = 0.11321f;
}

void KineCalc::SetP(double x, double y, double z) { endEffector.p = {x, y, z}; }
void KineCalc::SetN(double x, double y, double z) { endEffector.n = {x, y, z}; }
void KineCalc::SetO(double x, double y, double z) { endEffector.o = {x, y, z}; }
void KineCalc::SetA(double x, double y, double z) { endEffector.a = {x, y, z}; }

// A negative index converts to a huge unsigned value and fails the same test as 5 or more.
double KineCalc::GetTheta(unsigned int index) { return index < kJoints ? joints[index] : 0.0; }

void KineCalc::SetTheta(unsigned int index, double value) {
  if (index < kJoints) joints[index] = value;
}

void KineCalc::SetLinkLengths(double l1, double l2, double l3, double l4, double l5) {
  link1 = l1;
  link2 = l2;
  link3 = l3;
  link4 = l4;
  link5 = l5;
}

void KineCalc::SetOffset(unsigned int joint, double value) {
  if (joint < kJoints) jointOffsets[joint] = value;
}

// SolutionInRange compares these limits with the model angles, before ModelToJoints applies the
// offsets.
void KineCalc::SetJointRange(unsigned int joint, double first, double second) {
  if (joint >= kJoints) return;
  jointMin[joint] = first < second ? first : second;
  jointMax[joint] = first < second ? second : first;
}

KineVector KineCalc::Normalise(const KineVector& v) {
  double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0.0) {
    DRAVEX_WARN("warning : P2OS: Tried to normalise a vector of zero length.\n");
    return {0, 0, 0};
  }
  return {v.x / length, v.y / length, v.z / length};
}

KineVector KineCalc::CalculateN(const EndEffector& pose) {
  KineVector n = Cross(pose.o, pose.a);
  if (n.x == 0 && n.y == 0 && n.z == 0) {
    DRAVEX_WARN(
        "warning : P2OS: Approach and orientation cannot be the same vector - their cross "
        "product cannot be zero.\n");
    KineVector o = (pose.a.y == 0 && pose.a.z == 0) ? KineVector{0, 1, 0} : KineVector{1, 0, 0};
    n = Cross(o, pose.a);
  }
  return Normalise(n);
}

void KineCalc::PrintEndEffector(const EndEffector& e) {
  printf("P: (%f, %f, %f)\tA: (%f, %f, %f)\tO: (%f, %f, %f)\tN: (%f, %f, %f)\n", e.p.x, e.p.y,
         e.p.z, e.a.x, e.a.y, e.a.z, e.o.x, e.o.y, e.o.z, e.n.x, e.n.y, e.n.z);
}

void KineCalc::CalculateFK(const double* from) {
  double model[kJoints] = {jointOffsets[0] - from[0], from[1] - jointOffsets[1],
                           from[2] - jointOffsets[2], jointOffsets[3] - from[3],
                           jointOffsets[4] - from[4]};
  endEffector = CalcFKForJoints(model);
}

// Takes model angles, without offsets. With all five at 0 the arm lies stretched along x: a is (1,
// 0, 0) and p.x is link1 + link2 + link4 + link5.
EndEffector KineCalc::CalcFKForJoints(const double* m) {
  double c1 = cos(m[0]), s1 = sin(m[0]);
  double c2 = cos(m[1]), s2 = sin(m[1]);
  double c4 = cos(m[3]), s4 = sin(m[3]);
  double c5 = cos(m[4]), s5 = sin(m[4]);
  double c23 = cos(m[1] + m[2]), s23 = sin(m[1] + m[2]);

  EndEffector e;
  e.a.x = c1 * c23 * c5 + s1 * s4 * s5 - s5 * c1 * s23 * c4;
  e.a.y = c5 * c23 * s1 + s5 * c1 * s4 - s5 * c4 * s1 * s23;
  e.a.z = c5 * s23 + s5 * c23 * c4;
  e.p.x = link5 * e.a.x + c1 * (c23 * link4 + c2 * link2 + link1);
  e.p.y = link5 * e.a.y + s1 * (c23 * link4 + c2 * link2 + link1);
  e.p.z = link5 * e.a.z + s23 * link4 + s2 * link2;
  e.n = {-s1 * c4 - s4 * c1 * s23, c1 * c4 - s4 * s1 * s23, c23 * s4};
  e.o.x = c5 * s1 * s4 - c1 * c23 * s5 - c5 * c1 * s23 * c4;
  e.o.y = -s5 * c23 * s1 - c5 * c1 * s4 - c5 * c4 * s1 * s23;
  e.o.z = c5 * c23 * c4 - s5 * s23;
  return e;
}

bool KineCalc::CalculateIK(const EndEffector& pose) {
  // Stepping back link5 along the approach vector gives the wrist point, which depends on m1 to m3
  // only. This needs a of unit length; nothing here normalises it.
  KineVector w = {pose.p.x - link5 * pose.a.x, pose.p.y - link5 * pose.a.y,
                  pose.p.z - link5 * pose.a.z};
  // The base can face the wrist point or be turned half a circle away from it, with the arm
  // reaching back over itself.
  double bases[2] = {atan2(w.y, w.x), atan2(-w.y, -w.x)};
  double solutions[4][kJoints];

  for (int b = 0; b < 2; b++) {
    double m1 = bases[b];
    double c1 = cos(m1), s1 = sin(m1);
    // Distance from the shoulder within the arm's plane, negative when the base faces away.
    // Dividing by whichever of sine and cosine is not near zero avoids a blow-up: below 0.1 for
    // the sine, the cosine is above 0.99 in size.
    double r = (s1 > -0.1 && s1 < 0.1) ? w.x / c1 - link1 : w.y / s1 - link1;
    double z = w.z;
    double reach2 = r * r + z * z;
    // Law of cosines in the triangle of link2, link4 and the line from shoulder to wrist: c
    // belongs to the angle at the shoulder, c3 to the one at the elbow. A straight arm has an
    // elbow angle of pi, hence m3 = 0.
    double c = Clamp1((reach2 + link2 * link2 - link4 * link4) / (2 * link2 * sqrt(reach2)));
    double c3 = Clamp1((link2 * link2 + link4 * link4 - reach2) / (2 * link2 * link4));

    double* up = solutions[2 * b];
    double* down = solutions[2 * b + 1];
    up[0] = down[0] = m1;
    up[1] = atan2(z, r) - acos(c);
    up[2] = M_PI - acos(c3);
    down[1] = atan2(z, r) + acos(c);
    down[2] = acos(c3) - M_PI;

    for (int s = 0; s < 2; s++) {
      double* sol = solutions[2 * b + s];
      bool placed = false;
      // Brings m2 into -pi to pi so that the range test compares like with like: 3.5 becomes about
      // -2.78. The sum of atan2 and acos stays within 2 pi of zero, so one of the three shifts
      // fits unless the angle is NaN.
      for (int k = -1; k <= 1 && !placed; k++) {
        double v = sol[1] + 2 * M_PI * k;
        if (v >= -M_PI && v <= M_PI) {
          sol[1] = v;
          placed = true;
        }
      }
      if (!placed) {
        sol[1] += 2 * M_PI;
        if (2 * b + s == 0) printf("m1 > 1!\n");
      }
      CalcTheta4and5(sol, pose);
    }
  }

  int chosen = ChooseSolution(pose, solutions);
  if (chosen == -1) return false;
  ModelToJoints(solutions[chosen], jointOffsets, joints);
  return true;
}

void KineCalc::CalcTheta4and5(double* m, const EndEffector& pose) {
  double c1 = cos(m[0]), s1 = sin(m[0]);
  double c23 = cos(m[1] + m[2]), s23 = sin(m[1] + m[2]);
  const KineVector &n = pose.n, &o = pose.o, &a = pose.a;

  if (c23 != 0) {
    double x;
    if (s1 < -0.1 || s1 > 0.1)
      x = -(n.x + n.z * c1 * s23 / c23) / s1;
    else
      x = (n.y + n.z * s1 * s23 / c23) / c1;
    // In the forward formulas n.z is c23 * s4, so the first argument is s4, and x is c4 solved
    // from n.x or n.y.
    m[3] = atan2(n.z / c23, x);
    double c4 = cos(m[3]), s4 = sin(m[3]);
    if (c4 != 0 || s23 != 0)
      m[4] = atan2(a.z * c23 * c4 - o.z * s23, o.z * c23 * c4 + a.z * s23);
    else
      m[4] = atan2(-(o.x * c1 + o.y * s1) / c23, (o.x * s1 - o.y * c1) / s4);
  } else {
    // With c23 zero, o.z is -s5 * s23 and a.z is c5 * s23, so m5 can be found first; m4 then needs
    // its sine or cosine.
    m[4] = atan2(-o.z / s23, a.z / s23);
    double c5 = cos(m[4]), s5 = sin(m[4]);
    if (c5 > -0.1 && c5 < 0.1)
      m[3] = atan2((a.x * s1 - a.y * c1) / s5, n.y * c1 - n.x * s1);
    else
      m[3] = atan2((o.x * s1 - o.y * c1) / c5, n.y * c1 - n.x * s1);
  }
}

int KineCalc::ChooseSolution(const EndEffector& pose, const double (*solutions)[5]) {
  double errors[4];
  for (int i = 0; i < 4; i++) errors[i] = CalcSolutionError(solutions[i], pose);

  // Candidates by error, smallest first; equal errors lowest index first.
  int order[4];
  for (int n = 0; n < 4; n++) {
    double smallest = errors[0];
    for (int i = 1; i < 4; i++)
      if (errors[i] < smallest) smallest = errors[i];
    int index = 0;
    while (index < 3 && errors[index] != smallest) index++;
    order[n] = index;
    // Marks the candidate as taken. The mark must exceed the 9999 of a NaN candidate, or that one
    // would never get its turn.
    errors[index] = 999999;
  }

  for (int n = 0; n < 4; n++)
    if (SolutionInRange(solutions[order[n]])) return order[n];
  return -1;
}

double KineCalc::CalcSolutionError(const double* solution, const EndEffector& pose) {
  EndEffector e = CalcFKForJoints(solution);
  double dx = e.p.x - pose.p.x, dy = e.p.y - pose.p.y, dz = e.p.z - pose.p.z;
  double error = sqrt(dx * dx + dy * dy + dz * dz);
  // NaN compares unequal to everything and would upset the ranking in ChooseSolution, so it
  // becomes a large number. Only the position counts here, not the orientation.
  return std::isnan(error) ? 9999 : error;
}

bool KineCalc::SolutionInRange(const double* m) {
  for (int i = 0; i < kJoints; i++) {
    // Needed on its own: both comparisons below are false for NaN, which would pass as in range.
    if (std::isnan(m[i])) return false;
    if (m[i] < jointMin[i] || m[i] > jointMax[i]) return false;
  }
  return true;
}
