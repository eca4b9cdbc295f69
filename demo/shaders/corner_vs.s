// A vertex stage: corner v0 (0 to 3, in strip order) of the rectangle whose clip-space left, top,
// right and bottom are in s[0:3], exported with w 1, and parameter 0 cleared.
  v_and_b32 v1, 1, v0
  v_and_b32 v2, 2, v0
  v_mov_b32 v3, s0
  v_mov_b32 v4, s2
  v_cmp_ne_u32 vcc, 0, v1
  v_cndmask_b32 v5, v3, v4, vcc
  v_mov_b32 v3, s1
  v_mov_b32 v4, s3
  v_cmp_ne_u32 vcc, 0, v2
  v_cndmask_b32 v6, v3, v4, vcc
  v_mov_b32 v7, 0
  v_mov_b32 v8, 1.0
  exp pos0, v5, v6, v7, v8 done
  exp param0, v7, v7, v7, v8
  s_endpgm
