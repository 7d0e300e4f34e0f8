-- /etc/haproxy/quillbank-busy.lua: a client that has waited 8 seconds for
-- a free server of the pool is told that all are busy, as a Gopher error
-- line and the end line, instead of silence until it gives up.
--
--   tcp-request content lua.quillbank_wait_for_server <backend>
--   tcp-request content use-service lua.quillbank_busy if { var(txn.quillbank_busy) -m bool }

local wait_ms = 8000
local step_ms = 100

-- A server that is up and below its connection limit, with no client
-- queued ahead in HAProxy's own queue.
local function has_free_server(name)
  local backend = core.backends[name]
  if backend == nil then return true end
  if (tonumber(backend:get_stats()["qcur"]) or 0) > 0 then return false end
  for _, server in pairs(backend.servers) do
    local stats = server:get_stats()
    local status = stats["status"] or ""
    local limit = tonumber(stats["slim"]) or 1
    if not status:find("DOWN") and not status:find("MAINT") and
       (tonumber(stats["scur"]) or 0) < limit then
      return true
    end
  end
  return false
end

core.register_action("quillbank_wait_for_server", { "tcp-req" }, function(txn, backend)
  local waited = 0
  while not has_free_server(backend) do
    if waited >= wait_ms then
      txn:set_var("txn.quillbank_busy", true)
      return
    end
    core.msleep(step_ms)
    waited = waited + step_ms
  end
end, 1)

core.register_service("quillbank_busy", "tcp", function(applet)
  applet:send("3The server is busy, please try again in a minute\r\n.\r\n")
end)
