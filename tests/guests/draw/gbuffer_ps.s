// A pixel stage of the scene's G-buffer pass: dwords 100 to 103 of the constant buffer whose V# is
// in s[0:3], as the colour of targets 0 to 4.
  s_buffer_load_dwordx4 s[4:7], s[0:3], 0x64
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v0, s4
  v_mov_b32 v1, s5
  v_mov_b32 v2, s6
  v_mov_b32 v3, s7
  exp mrt0, v0, v1, v2, v3 vm
  exp mrt1, v0, v1, v2, v3 vm
  exp mrt2, v0, v1, v2, v3 vm
  exp mrt3, v0, v1, v2, v3 vm
  exp mrt4, v0, v1, v2, v3 done vm
  s_endpgm
