// A pixel stage that exports one constant colour.
  v_mov_b32 v1, 0
  s_mov_b32 s0, 0x3f000001
  v_mov_b32 v0, s0
  exp mrt0, v0, v1, v1, v0 done vm
  s_endpgm
