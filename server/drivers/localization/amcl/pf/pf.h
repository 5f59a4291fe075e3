/* The filter core as the sensor models see it: one set of weighted samples
 * and the two update hooks through which a model moves or weighs them. */
#ifndef PF_PF_H
#define PF_PF_H

#include "pf_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  pf_vector_t pose;
  double weight;
} pf_sample_t;

typedef struct _pf_sample_set_t {
  int sample_count;
  pf_sample_t* samples;
} pf_sample_set_t;

/* Moves the samples and resets their weights. */
typedef void (*pf_action_model_fn_t)(void* arg, pf_sample_set_t* set);
/* Multiplies the weights and returns their new total. */
typedef double (*pf_sensor_model_fn_t)(void* arg, pf_sample_set_t* set);

/* The filter; its owner fills the sample set. */
typedef struct _pf_t {
  pf_sample_set_t set;
} pf_t;

/* Each calls its model once with the current sample set. */
void pf_update_action(pf_t* pf, pf_action_model_fn_t action_fn, void* action_data);
void pf_update_sensor(pf_t* pf, pf_sensor_model_fn_t sensor_fn, void* sensor_data);

#ifdef __cplusplus
}
#endif

#endif
