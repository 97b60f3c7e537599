// WebKit is built without RTTI, so its vtables carry no type information and
// UBSan's vptr check reports WebKit's calls into shared_ptr code instantiated
// in our sanitizer build as calls on invalid objects. The suppressions file
// silences that one check in that one header.
#if defined(QUORVEL_UBSAN_SUPPRESSIONS)
extern "C" const char* __ubsan_default_options() {
  return "suppressions=" QUORVEL_UBSAN_SUPPRESSIONS;
}
#endif
