// A vertex stage: vertex v0 of the V# in s[0:3] (32 bytes each, the position then one value), the
// position exported as is and the value as parameter 0.
  buffer_load_format_xyzw v[1:4], v0, s[0:3], 0 idxen
  buffer_load_format_xyzw v[5:8], v0, s[0:3], 0 idxen offset:16
  s_waitcnt vmcnt(0)
  exp pos0, v1, v2, v3, v4 done
  exp param0, v5, v6, v7, v8
  s_endpgm
