#undef DX_STRUCT
#undef DX_F
#undef DX_FA
#undef DX_VA
#undef DX_CA
#undef DX_MSG
#undef DX_MSG_ANY
