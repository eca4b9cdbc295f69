// A pixel stage: the T# in s[0:7] sampled through the S# in s[8:11] at the x and y of parameter 0
// into colour target 0.
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0, v4, v5, v6, v7 done vm
  s_endpgm
