// Forward and inverse kinematics of the five-joint arm of a P2OS robot: from
// joint angles to the gripper's pose, and from a requested pose to the joint
// angles of the analytic solution with the smallest position error whose
// joints lie within their ranges.
#ifndef P2OS_KINECALC_H
#define P2OS_KINECALC_H

struct KineVector {
  double x, y, z;
};

// The gripper's pose: position, and normal, orientation and approach
// vectors (the approach vector points out of the gripper).
struct EndEffector {
  KineVector p, n, o, a;
};

class KineCalc {
 public:
  KineCalc();

  void SetP(double x, double y, double z);
  void SetN(double x, double y, double z);
  void SetO(double x, double y, double z);
  void SetA(double x, double y, double z);

  // Joint index 0 to 4; other indices are ignored (GetTheta gives 0).
  double GetTheta(unsigned int index);
  void SetTheta(unsigned int index, double value);
  void SetLinkLengths(double link1, double link2, double link3, double link4, double link5);
  void SetOffset(unsigned int joint, double value);
  // Stores the smaller value as the minimum, the larger as the maximum.
  void SetJointRange(unsigned int joint, double first, double second);

  KineVector Normalise(const KineVector& vector);
  // The normal vector o x a of a pose, normalised.
  KineVector CalculateN(const EndEffector& pose);
  void PrintEndEffector(const EndEffector& pose);

  // Forward kinematics of five arm angles into endEffector.
  void CalculateFK(const double* fromJoints);
  // Inverse kinematics: true with new joints, false with joints unchanged
  // when no solution lies within the joint ranges.
  bool CalculateIK(const EndEffector& fromPose);

  EndEffector endEffector;
  double joints[5];
  double jointOffsets[5];
  double jointMin[5];
  double jointMax[5];
  double link1, link2, link3, link4, link5;

 private:
  EndEffector CalcFKForJoints(const double* angles);
  void CalcTheta4and5(double* angles, const EndEffector& fromPose);
  int ChooseSolution(const EndEffector& fromPose, const double (*solutions)[5]);
  double CalcSolutionError(const double* solution, const EndEffector& fromPose);
  bool SolutionInRange(const double* angles);
};

#endif
