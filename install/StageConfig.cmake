# Writes the staged Config.ini: the installed one with the web bridge's test
# page origin (ORIGIN) as UkeyManage/WebBridgeAllowedOrigins and with
# IsSupportFormat turned on. Fails when the shipped file no longer holds the
# IsSupportFormat key, so the stage cannot silently lose the format button.
#   cmake -DIN=<Config.ini> -DOUT=<staged Config.ini> -DORIGIN=<origin> -P StageConfig.cmake
file(READ "${IN}" _text)
string(REGEX REPLACE "\nWebBridgeAllowedOrigins=[^\n]*" "\nWebBridgeAllowedOrigins=${ORIGIN}"
       _text "${_text}")
string(REGEX MATCH "\nIsSupportFormat=[0-9]*" _found "${_text}")
if(NOT _found)
  message(FATAL_ERROR "${IN} holds no IsSupportFormat line")
endif()
string(REGEX REPLACE "\nIsSupportFormat=[0-9]*" "\nIsSupportFormat=1" _text "${_text}")
file(WRITE "${OUT}.tmp" "${_text}")
file(RENAME "${OUT}.tmp" "${OUT}")
