/* The least of the filter core: one sample set handed to the models. */
#include "pf.h"

void pf_update_action(pf_t* pf, pf_action_model_fn_t action_fn, void* action_data) {
  (*action_fn)(action_data, &pf->set);
}

void pf_update_sensor(pf_t* pf, pf_sensor_model_fn_t sensor_fn, void* sensor_data) {
  (void)(*sensor_fn)(sensor_data, &pf->set);
}
