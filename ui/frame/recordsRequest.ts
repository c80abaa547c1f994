import { onBeforeUnmount, reactive, watch } from "vue";

/**
 * A view's ask to show a topic's records in the Messages tab ("Show records" in a topic's
 * detail). The shell switches to the tab; the Messages view of that connection opens the topic,
 * whether it was open already or is made for the ask.
 */
export const recordsRequest = reactive({ profileId: "", topic: "", count: 0, answered: 0 });

export function showTopicRecords(profileId: string, topic: string): void {
  recordsRequest.profileId = profileId;
  recordsRequest.topic = topic;
  recordsRequest.count += 1;
}

/**
 * Calls `open` with the asked topic for each ask meant for `profileId`, including one made just
 * before the calling view was created. Each ask is answered once, so a view made later does not
 * open an old ask's topic.
 */
export function onTopicRecordsAsked(profileId: () => string, open: (topic: string) => void) {
  const answer = () => {
    const ask = recordsRequest;
    if (ask.count === ask.answered || ask.profileId !== profileId()) return;
    ask.answered = ask.count;
    open(ask.topic);
  };
  answer();
  const stop = watch(() => recordsRequest.count, answer);
  onBeforeUnmount(stop);
}
