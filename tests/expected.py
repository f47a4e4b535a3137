"""What the program must carry and write, written out here independently of
its resource files, so that a wrong byte there is caught."""

# The IIS web.config: nine lines, each ended by CR LF.
WEB_CONFIG = b"".join(line + b"\r\n" for line in [
    b'<?xml version="1.0" encoding="UTF-8"?>',
    b'<configuration>',
    b'    <system.webServer>',
    b'        <directoryBrowse enabled="true" />',
    b'        <staticContent>',
    b'            <mimeMap fileExtension=".m3u8" mimeType="application/x-mpegurl" />',
    b'        </staticContent>',
    b'    </system.webServer>',
    b'</configuration>',
])
assert len(WEB_CONFIG) == 299
