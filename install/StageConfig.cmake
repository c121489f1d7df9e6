# Writes the staged demo tree's Config.ini: the shipped file with
# IsSupportFormat turned on. Fails when the shipped file no longer holds the
# key, so the stage cannot silently lose the format button.
#   cmake -DIN=<shipped Config.ini> -DOUT=<staged Config.ini> -P StageConfig.cmake
file(READ "${IN}" _text)
string(REGEX MATCH "\nIsSupportFormat=[0-9]*" _found "${_text}")
if(NOT _found)
  message(FATAL_ERROR "${IN} holds no IsSupportFormat line")
endif()
string(REGEX REPLACE "\nIsSupportFormat=[0-9]*" "\nIsSupportFormat=1" _text "${_text}")
file(WRITE "${OUT}.tmp" "${_text}")
file(RENAME "${OUT}.tmp" "${OUT}")
