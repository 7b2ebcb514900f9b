/*
 * Checks the compact JSON written for queue items, their statuses, whole queues and download
 * progress events. Each record is written with a fixed member order, and empty optional members
 * appear as null rather than being left out.
 */
#include "model/queue_records.hpp"

#include <gtest/gtest.h>

namespace vorin {
namespace {

constexpr const char* kVideoJson =
    R"({"id":"v1","title":"T","thumbnail":"","duration":61.0,"channel":"C","webpage_url":"u"})";

// Builds a waiting item with every optional member left unset; the cases copy it and change a few
// members.
QueueItem new_item() {
  QueueItem item;
  item.id = "0b6c3c4e-5d1a-4f7b-9a51-2f1f9e0d6a11";
  item.video = VideoInfo{.id = "v1",
                         .title = "T",
                         .thumbnail = "",
                         .duration = 61.0,
                         .channel = "C",
                         .webpage_url = "u"};
  item.format = "mp4";
  item.quality = "best";
  item.added_at = 1736899200123;
  return item;
}

DownloadProgress progress_of(std::string stage, std::optional<double> percent = std::nullopt) {
  DownloadProgress progress;
  progress.task_id = "t";
  progress.stage = std::move(stage);
  progress.percent = percent;
  return progress;
}

// Places the varying members between the fixed id, video, format and quality prefix and the
// closing brace, so each case states only what differs.
std::string item_json(const std::string& middle) {
  return std::string(R"({"id":"0b6c3c4e-5d1a-4f7b-9a51-2f1f9e0d6a11","video":)") + kVideoJson +
         R"(,"format":"mp4","quality":"best",)" + middle + "}";
}

TEST(QueueRecords, ItemJson) {
  QueueItem done = new_item();
  done.status = QueueStatus::done;
  done.progress = 100.0;
  done.stage = "done";
  done.output_path = "/home/u/Downloads/T.mp4";
  QueueItem failed = new_item();
  failed.status = QueueStatus::error;
  failed.stage = "downloading";
  failed.error_message = "Tải thất bại: \"x\"";
  failed.added_at = 0;
  QueueItem odd = new_item();
  odd.added_at = -5;
  odd.progress = 42.5;
  odd.speed = "1.2MiB/s";
  odd.eta = "00:10";
  struct Case {
    QueueItem item;
    std::string middle;
  };
  // added_at is written as a plain integer, including zero and negative values. progress is a
  // double, so 0 and 100 print as 0.0 and 100.0. Text beyond ASCII stays raw, while quotes are
  // escaped.
  const Case cases[] = {
      {new_item(),
       R"("status":"waiting","added_at":1736899200123,"progress":0.0,"speed":null,"eta":null,)"
       R"("stage":"","output_path":null,"error_message":null)"},
      {done, R"("status":"done","added_at":1736899200123,"progress":100.0,"speed":null,"eta":null,)"
             R"("stage":"done","output_path":"/home/u/Downloads/T.mp4","error_message":null)"},
      {failed, R"("status":"error","added_at":0,"progress":0.0,"speed":null,"eta":null,)"
               R"("stage":"downloading","output_path":null,"error_message":"Tải thất bại: \"x\"")"},
      {odd, R"("status":"waiting","added_at":-5,"progress":42.5,"speed":"1.2MiB/s","eta":"00:10",)"
            R"("stage":"","output_path":null,"error_message":null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_queue_item(c.item), item_json(c.middle));
}

TEST(QueueRecords, StatusNames) {
  // serialize_queue_status gives the status name as a quoted JSON string, not a bare word.
  const std::pair<QueueStatus, const char*> cases[] = {
      {QueueStatus::waiting, R"("waiting")"},   {QueueStatus::downloading, R"("downloading")"},
      {QueueStatus::merging, R"("merging")"},   {QueueStatus::converting, R"("converting")"},
      {QueueStatus::done, R"("done")"},         {QueueStatus::error, R"("error")"},
      {QueueStatus::canceled, R"("canceled")"},
  };
  for (const auto& [status, json] : cases) EXPECT_EQ(serialize_queue_status(status), json);
}

TEST(QueueRecords, QueueIsACompactArray) {
  // An empty queue gives `[]`, and items are joined by a single comma with no spaces.
  EXPECT_EQ(serialize_queue({}), "[]");
  const std::string one = serialize_queue_item(new_item());
  EXPECT_EQ(serialize_queue({new_item(), new_item()}), "[" + one + "," + one + "]");
}

TEST(QueueRecords, ProgressJson) {
  struct Case {
    DownloadProgress progress;
    const char* json;
  };
  // Members appear in the same order whether they are set or not. An unset percent, speed, eta or
  // message is null, and a set percent such as 100.0 keeps `.0`.
  const Case cases[] = {
      {progress_of("merging"),
       R"({"task_id":"t","stage":"merging","percent":null,"speed":null,"eta":null,"message":null})"},
      {{.task_id = "t",
        .stage = "downloading",
        .percent = 12.3,
        .speed = "2.00MiB/s",
        .eta = "00:05",
        .message = "[download]  12.3%"},
       R"({"task_id":"t","stage":"downloading","percent":12.3,"speed":"2.00MiB/s",)"
       R"("eta":"00:05","message":"[download]  12.3%"})"},
      {progress_of("done", 100.0),
       R"({"task_id":"t","stage":"done","percent":100.0,"speed":null,"eta":null,"message":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_download_progress(c.progress), c.json);
}

}  // namespace
}  // namespace vorin
