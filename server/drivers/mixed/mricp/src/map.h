// The occupancy grid of the mricp driver, as far as its laser model needs
// it: the model keeps the grid it scores against, and the grid predicts the
// range each reading should have.
#ifndef MRICP_MAP_H
#define MRICP_MAP_H

class mapgrid {
 public:
  double resolution = 0.0;  // m per cell
  int width = 0, height = 0;  // cells
};

#endif
