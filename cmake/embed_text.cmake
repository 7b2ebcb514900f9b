# Writes INPUT as a C++ raw string constant kBridgeScript into OUTPUT.
file(READ ${INPUT} text)
string(FIND "${text}" ")vorin_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "constexpr const char kBridgeScript[] = R\"vorin_js(${text})vorin_js\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
