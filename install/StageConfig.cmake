# Writes the staged Config.ini: the installed one with the web bridge's test
# page origin (ORIGIN) as UkeyManage/WebBridgeAllowedOrigins.
#   cmake -DIN=<Config.ini> -DOUT=<staged Config.ini> -DORIGIN=<origin> -P StageConfig.cmake
file(READ "${IN}" _text)
string(REGEX REPLACE "\nWebBridgeAllowedOrigins=[^\n]*" "\nWebBridgeAllowedOrigins=${ORIGIN}"
       _text "${_text}")
file(WRITE "${OUT}" "${_text}")
