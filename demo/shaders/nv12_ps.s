// A pixel stage: the NV12 picture whose luma T#, chroma T# and S# the table at s[0:1] holds (8, 8
// and 4 dwords), sampled at the x and y of parameter 0, turned from video-range BT.601 into RGB and
// then into the linear values an sRGB target stores as that RGB.

// c (in place, clamped to 0 to 1) from sRGB to linear; t and u are scratch.
.macro linear c, t, u
  v_add_f32_e64 \c, 0, \c clamp
  v_add_f32 \t, 0x3d6147ae, \c        // c + 0.055
  v_mul_f32 \t, 0x3f72a76e, \t        // / 1.055
  v_log_f32 \t, \t
  v_mul_f32 \t, 0x4019999a, \t        // ^ 2.4
  v_exp_f32 \t, \t
  v_mul_f32 \u, 0x3d9e8391, \c        // c / 12.92 near black
  v_cmp_ge_f32 vcc, 0x3d25aee6, \c    // c <= 0.04045
  v_cndmask_b32 \c, \t, \u, vcc
.endm

  s_load_dwordx8 s[4:11], s[0:1], 0x0
  s_load_dwordx8 s[12:19], s[0:1], 0x8
  s_load_dwordx4 s[20:23], s[0:1], 0x10
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  s_waitcnt lgkmcnt(0)
  image_sample v4, v[2:3], s[4:11], s[20:23] dmask:0x1
  image_sample v[5:6], v[2:3], s[12:19], s[20:23] dmask:0x3
  s_waitcnt vmcnt(0)
  v_add_f32 v4, 0xbd808081, v4        // Y - 16/255
  v_mul_f32 v4, 0x3f950a85, v4        // * 255/219
  v_add_f32 v5, -0.5, v5              // U
  v_add_f32 v6, -0.5, v6              // V
  v_mov_b32 v7, v4
  v_mac_f32 v7, 0x3fcc4a9d, v6        // R = Y + 1.596027 V
  v_mov_b32 v8, v4
  v_mac_f32 v8, 0xbec89507, v5        // G = Y - 0.391762 U
  v_mac_f32 v8, 0xbf501eac, v6        //       - 0.812968 V
  v_mov_b32 v9, v4
  v_mac_f32 v9, 0x40011a54, v5        // B = Y + 2.017232 U
  linear v7, v10, v11
  linear v8, v10, v11
  linear v9, v10, v11
  v_mov_b32 v10, 1.0
  exp mrt0, v7, v8, v9, v10 done vm
  s_endpgm
