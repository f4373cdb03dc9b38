"""An agent's MCP client (the Python SDK) on `pevra mcp` in a project folder the desktop app has
open: the app's run answers status, reads the screen and taps.

usage: python app_mcp_client.py <pevra>, run in the project's folder; prints "ok" at the end.
"""
import base64
import json
import os
import sys

import anyio
from mcp.client.client import Client
from mcp.client.stdio import StdioServerParameters

CALL_LIMIT = float(os.environ.get("PEVRA_TEST_CALL_LIMIT", "120"))


def texts(result):
    return "\n".join(c.text for c in result.content if c.type == "text")


def png(item):
    return item.type == "image" and item.mime_type == "image/png" and base64.b64decode(item.data).startswith(b"\x89PNG")


async def session(pevra, folder):
    params = StdioServerParameters(command=pevra, args=["mcp"], cwd=folder, env=dict(os.environ))
    async with Client(params, mode="auto", read_timeout_seconds=CALL_LIMIT) as client:
        status = await client.call_tool("pevra_status", {})
        assert not status.is_error, texts(status)
        reply = json.loads(texts(status))
        assert reply["state"] == "ready", reply

        ui = await client.call_tool("pevra_ui", {})
        assert not ui.is_error and "Buy oat milk" in texts(ui), texts(ui)

        tap = await client.call_tool("pevra_tap", {"label": "New to-do"})
        assert not tap.is_error, texts(tap)
        assert "\n--- elements after action ---\n" in tap.content[0].text, tap.content[0].text
        assert any(png(c) for c in tap.content[1:]), tap.content


def main():
    anyio.run(session, sys.argv[1], os.getcwd())
    print("ok", flush=True)


if __name__ == "__main__":
    main()
