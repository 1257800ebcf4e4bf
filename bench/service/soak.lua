-- wrk's side of bench/service/soak.sh: every connection posts the workbooks named after `--`
-- in turn, one multipart form each, and the answers are counted by status here because wrk's
-- own summary counts only "non-2xx", which hides a 503 among 504s.
--   wrk ... -s soak.lua URL -- PAUSE_MS WORKBOOK...
-- PAUSE_MS is waited before each request, so that the load can stay below saturation.

local boundary = "tabulo-soak-5b0e2c7a91d4"
local requests = {}
local pause = 0
local next_request = 0
counts = {}
unzipped = 0
threads = {}

function setup(thread)
   table.insert(threads, thread)
end

function init(args)
   pause = tonumber(args[1]) or 0
   for i = 2, #args do
      local file = assert(io.open(args[i], "rb"))
      local data = file:read("*a")
      file:close()
      local name = args[i]:match("([^/]+)$")
      local body = "--" .. boundary .. "\r\n"
         .. 'Content-Disposition: form-data; name="file"; filename="' .. name .. '"\r\n'
         .. "Content-Type: application/octet-stream\r\n\r\n"
         .. data .. "\r\n--" .. boundary .. "--\r\n"
      local headers = {
         ["Content-Type"] = "multipart/form-data; boundary=" .. boundary,
         ["Content-Length"] = tostring(#body),
      }
      table.insert(requests, wrk.format("POST", "/convert", headers, body))
   end
   assert(#requests > 0, "no workbook given")
   -- Connections start at different workbooks, so that the mix holds from the first second.
   next_request = math.random(#requests) - 1
end

function request()
   next_request = next_request % #requests + 1
   return requests[next_request]
end

function delay()
   return pause
end

function response(status, headers, body)
   counts[status] = (counts[status] or 0) + 1
   -- A 200 that is no ZIP is an answer cut short.
   if status == 200 and body:sub(1, 2) ~= "PK" then
      unzipped = unzipped + 1
   end
end

function done(summary, latency, requests)
   local total = {}
   local broken = 0
   for _, thread in ipairs(threads) do
      for status, count in pairs(thread:get("counts")) do
         total[status] = (total[status] or 0) + count
      end
      broken = broken + thread:get("unzipped")
   end
   for status, count in pairs(total) do
      io.write(string.format("wrk-status\t%d\t%d\n", status, count))
   end
   io.write(string.format("wrk-not-zip\t%d\n", broken))
   io.write(string.format("wrk-requests\t%d\t%.1f\n", summary.requests, summary.duration / 1e6))
   for _, kind in ipairs({ "connect", "read", "write", "status", "timeout" }) do
      io.write(string.format("wrk-error\t%s\t%d\n", kind, summary.errors[kind]))
   end
   for _, p in ipairs({ 50, 95, 99 }) do
      io.write(string.format("wrk-latency\tp%d\t%.3f\n", p, latency:percentile(p) / 1e6))
   end
   io.write(string.format("wrk-latency\tmax\t%.3f\n", latency.max / 1e6))
end
